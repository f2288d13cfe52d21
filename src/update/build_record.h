#pragma once
// The build information every installer carries (cmake/build_record.py,
// placed by cmake/payload.S.in): its version, built-in channel and release
// keys, behind a tag in front of the payload, so that the update and the
// release tool can read them from the file without running it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/build_info.h"
#include "base/setup_error.h"

namespace vesko {

struct BuildRecord {
  std::string version;
  std::string channel;  // empty: the build carries none
  std::vector<UpdateKey> keys;
};

// The tag, then the record's length (u32 little-endian), the record, the
// payload's length (u64 little-endian) and the payload.
inline constexpr std::string_view BUILD_RECORD_TAG = "vesko-build-info";
// No record is longer; a tag followed by a larger length is not one.
inline constexpr std::size_t BUILD_RECORD_LIMIT = 64 * 1024;

// The record's JSON text as build_record.py writes it; nothing for any other text.
std::optional<BuildRecord> parse_build_record(std::string_view text);

struct FoundBuildRecord {
  BuildRecord record;
  std::uint64_t payload_offset = 0;  // where the payload lies in the file
  std::uint64_t payload_size = 0;
};

// Finds the first tag followed by a whole record in a file fed in pieces of
// any size, holding only a small window. Each byte is looked at a bounded
// number of times, however many tags the file holds.
class BuildRecordFinder {
 public:
  void feed(std::span<const char> bytes);
  // After the last piece: the record, unless none was found or its payload
  // would run past the end of the file (then it was not one).
  std::optional<FoundBuildRecord> finish();

 private:
  std::string window_;  // bytes from where a record may still begin
  std::uint64_t window_offset_ = 0;
  std::uint64_t size_ = 0;
  std::optional<FoundBuildRecord> found_;
};

// The build record of an installer file, read a piece at a time; nothing
// when the file carries none.
Result<std::optional<BuildRecord>> read_build_record(const std::filesystem::path& file);

}  // namespace vesko
