#pragma once
// What a built installer holds, read from its bytes in one pass without
// running it: its digest, its build information, where its payload lies and
// whether it is an Authenticode-signed Windows program.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "base/setup_error.h"
#include "release/release_crypto.h"
#include "update/build_record.h"

namespace vesko {

struct InstallerFacts {
  std::uint64_t size = 0;
  std::string sha256;  // of the file's exact bytes, lower-case hexadecimal
  std::optional<BuildRecord> build;
  std::uint64_t payload_offset = 0;  // with `build`: where the payload lies in the file
  std::uint64_t payload_size = 0;
  bool windows_program = false;
  bool authenticode_signed = false;
};

// Takes the file's bytes in pieces of any size, holding only a small window.
class InstallerScanner {
 public:
  void feed(std::span<const char> bytes);
  InstallerFacts finish();

 private:
  Sha256 digest_;
  std::uint64_t size_ = 0;
  std::string head_;  // the first PE_HEAD_SIZE bytes
  BuildRecordFinder record_;
};

// The facts of an installer file; its bytes are read once, a piece at a time.
Result<InstallerFacts> scan_installer(const std::filesystem::path& path);

// The build information, or a failure naming the file as no vesko installer.
Result<BuildRecord> build_of(const InstallerFacts& facts, const std::filesystem::path& path);

}  // namespace vesko
