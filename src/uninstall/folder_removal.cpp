#include "uninstall/folder_removal.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "folder/removable_folder.h"
#include "platform/delayed_removal.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/process.h"

namespace vesko {
namespace {

SetupError scheduling_error(SetupError error) { return std::move(error).context("scheduling the folder's removal"); }

}  // namespace

Result<FolderRemoval> judge_folder_removal(const std::filesystem::path& absolute_folder) {
  RemovableFolder judged = VESKO_TRY(judge_removable_folder(absolute_folder));
  return FolderRemoval{std::move(judged.parent), std::move(judged.name)};
}

Result<FolderRemoval> plan_folder_removal(const std::filesystem::path& root) {
  // A relative root (an empty LOCALAPPDATA) is taken from the current folder,
  // as every other step took it; a \\?\ form becomes the plain one the
  // shell can stand in.
  auto absolute = platform::shown_absolute_path(root);
  if (!absolute) return std::unexpected(scheduling_error(std::move(absolute.error())));
  return judge_folder_removal(*absolute);
}

Status schedule_folder_removal(const InstallLayout& layout, const FolderRemoval& removal) {
  // Nothing there, nothing to remove (and no parent folder to start in).
  if (platform::file_kind(layout.root()) != platform::FileKind::Directory) return {};
  Status started = platform::start_delayed_folder_removal(removal.parent, removal.name,
                                                          InstallLayout::PENDING_REMOVAL_NAME);
  if (!started) return std::unexpected(scheduling_error(std::move(started.error())));
  return {};
}

}  // namespace vesko
