#include "release/installer_scan.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

#include "platform/path_text.h"
#include "release/pe_image.h"

namespace vesko {
namespace {

std::uint64_t little_endian(std::string_view bytes, std::size_t at, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = size; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

}  // namespace

void InstallerScanner::feed(std::span<const char> bytes) {
  digest_.update(bytes);
  size_ += bytes.size();
  if (head_.size() < PE_HEAD_SIZE) head_.append(bytes.data(), std::min(bytes.size(), PE_HEAD_SIZE - head_.size()));
  if (found_.build) return;
  window_.append(bytes.data(), bytes.size());
  search();
}

// Looks for the tag and a whole record behind it; keeps only what a record
// found later could still need.
void InstallerScanner::search() {
  const std::size_t fixed = BUILD_RECORD_TAG.size() + 4;
  for (;;) {
    const std::size_t at = window_.find(BUILD_RECORD_TAG, searched_);
    if (at == std::string::npos) {
      // A tag may begin in the last bytes and end in the next piece.
      const std::size_t keep = std::min(window_.size(), BUILD_RECORD_TAG.size() - 1);
      window_offset_ += window_.size() - keep;
      window_.erase(0, window_.size() - keep);
      searched_ = 0;
      return;
    }
    window_offset_ += at;
    window_.erase(0, at);
    searched_ = 0;
    if (window_.size() < fixed) return;
    const std::size_t length = little_endian(window_, BUILD_RECORD_TAG.size(), 4);
    if (length <= BUILD_RECORD_LIMIT) {
      if (window_.size() < fixed + length + 8) return;
      if (auto record = parse_build_record(std::string_view(window_).substr(fixed, length))) {
        found_.build = std::move(*record);
        found_.payload_size = little_endian(window_, fixed + length, 8);
        found_.payload_offset = window_offset_ + fixed + length + 8;
        window_.clear();
        window_.shrink_to_fit();
        return;
      }
    }
    searched_ = 1;  // not a record after all: look on past this tag
  }
}

InstallerFacts InstallerScanner::finish() {
  InstallerFacts facts = std::move(found_);
  facts.size = size_;
  facts.sha256 = digest_.hex_digest();
  // A payload said to run past the end of the file: the record was not one.
  if (facts.build && (facts.payload_offset > size_ || facts.payload_size > size_ - facts.payload_offset)) {
    facts.build.reset();
  }
  const PeFacts pe = read_pe_facts({reinterpret_cast<const unsigned char*>(head_.data()), head_.size()});
  facts.windows_program = pe.windows_program;
  facts.authenticode_signed = pe.authenticode_signed;
  return facts;
}

Result<InstallerFacts> scan_installer(const std::filesystem::path& path) {
  const auto cannot_read = [&path](int code) {
    return fail("cannot read " + platform::path_text(path) + ": " + std::generic_category().message(code));
  };
  errno = 0;
  std::ifstream file(path, std::ios::binary);
  if (!file) return cannot_read(errno != 0 ? errno : EIO);
  InstallerScanner scanner;
  std::vector<char> buffer(1024 * 1024);
  while (file) {
    file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    scanner.feed(std::span(buffer).first(static_cast<std::size_t>(file.gcount())));
  }
  if (file.bad()) return cannot_read(errno != 0 ? errno : EIO);
  return scanner.finish();
}

Result<BuildRecord> build_of(const InstallerFacts& facts, const std::filesystem::path& path) {
  if (!facts.build)
    return fail(platform::path_text(path) + " is not a vesko installer: it carries no build information");
  return *facts.build;
}

}  // namespace vesko
