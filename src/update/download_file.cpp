#include "update/download_file.h"

#include <string>

#include "platform/path_text.h"

namespace vesko {
namespace {

// Far more updates of one release at one time than anyone starts.
constexpr int NAMES_TO_TRY = 16;

}  // namespace

Result<DownloadFile> claim_download_file(const std::filesystem::path& folder, std::string_view version) {
  const std::string stem = "vesko-setup-" + std::string(version);
  for (int n = 1; n <= NAMES_TO_TRY; ++n) {
    const std::string name = n == 1 ? stem + ".exe" : stem + "-" + std::to_string(n) + ".exe";
    std::filesystem::path path = folder / platform::path_from_text(name);
    std::optional<platform::PathLock> claim = VESKO_TRY(platform::try_lock_path(path));
    if (claim) return DownloadFile{std::move(path), std::move(*claim)};
  }
  return fail("other updates are downloading vesko " + std::string(version) + "; try again when they have finished");
}

Status check_version_for_file_name(std::string_view version) {
  bool refused = version.find_first_of("\\/:") != std::string_view::npos;
  std::string shown;
  for (std::size_t i = 0; i < version.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(version[i]);
    unsigned code = byte;
    // C1 controls, U+0080 to U+009F, are C2 80 to C2 9F in UTF-8.
    if (byte == 0xC2 && i + 1 < version.size() && static_cast<unsigned char>(version[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(version[i + 1]) >= 0x80) {
      code = static_cast<unsigned char>(version[++i]);
    } else if (byte >= 0x20 && byte != 0x7F) {
      shown += version[i];
      continue;
    }
    refused = true;
    shown += "\\u00";
    shown += "0123456789ABCDEF"[code >> 4];
    shown += "0123456789ABCDEF"[code & 0xF];
  }
  if (refused) return fail("the release version " + shown + " cannot be part of a file name");
  return {};
}

}  // namespace vesko
