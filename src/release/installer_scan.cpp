#include "release/installer_scan.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

#include "platform/path_text.h"
#include "release/pe_image.h"

namespace vesko {

void InstallerScanner::feed(std::span<const char> bytes) {
  digest_.update(bytes);
  size_ += bytes.size();
  if (head_.size() < PE_HEAD_SIZE) head_.append(bytes.data(), std::min(bytes.size(), PE_HEAD_SIZE - head_.size()));
  record_.feed(bytes);
}

InstallerFacts InstallerScanner::finish() {
  InstallerFacts facts;
  facts.size = size_;
  facts.sha256 = digest_.hex_digest();
  if (auto found = record_.finish()) {
    facts.build = std::move(found->record);
    facts.payload_offset = found->payload_offset;
    facts.payload_size = found->payload_size;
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
