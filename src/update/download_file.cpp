#include "update/download_file.h"

#include <string>

#include "base/shown_text.h"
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
  const bool refused = version.find_first_of("\\/:") != std::string_view::npos || holds_control_characters(version);
  const std::string shown = shown_text(version);
  if (refused) return fail("the release version " + shown + " cannot be part of a file name");
  return {};
}

}  // namespace vesko
