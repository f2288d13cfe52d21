#pragma once
// Where a downloaded installer goes, kept apart from other updates running at
// the same time: each holds a claim on its file's name until the file is gone.

#include <filesystem>
#include <string_view>

#include "base/setup_error.h"
#include "platform/path_lock.h"

namespace vesko {

struct DownloadFile {
  std::filesystem::path path;
  platform::PathLock claim;  // no other update writes, runs or deletes `path` while this lives
};

// "vesko-setup-{version}.exe" in `folder`, or while other updates hold that
// name, the first free one of "vesko-setup-{version}-2.exe" to "-{limit}".
// A file left there by an earlier run that has ended may be replaced.
Result<DownloadFile> claim_download_file(const std::filesystem::path& folder, std::string_view version);

// A release's version becomes part of the download's file name: it must
// not hold '\', '/', ':' or a control character. The failure names the
// version, control characters written as \u escapes.
Status check_version_for_file_name(std::string_view version);

}  // namespace vesko
