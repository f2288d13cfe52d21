#include "uninstall/folder_removal.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/process.h"

namespace vesko {
namespace {

bool is_plain_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// cmd.exe cannot stand in a network folder (\\server\share) or a \\?\ path: it
// would fall back to the Windows folder and remove the name there. A POSIX
// shell stands anywhere under '/'; "//" is kept out, as Windows reads it as a
// network folder.
bool is_shell_folder(std::string_view parent) {
  const bool letter = !parent.empty() &&
                      ((parent[0] >= 'a' && parent[0] <= 'z') || (parent[0] >= 'A' && parent[0] <= 'Z'));
  const bool drive_path = letter && parent.size() >= 3 && parent[1] == ':' && is_separator(parent[2]);
  const bool rooted_path = !parent.empty() && parent[0] == '/' && (parent.size() == 1 || !is_separator(parent[1]));
  return drive_path || rooted_path;
}

SetupError scheduling_error(SetupError error) { return std::move(error).context("scheduling the folder's removal"); }

}  // namespace

Result<FolderRemoval> judge_folder_removal(const std::filesystem::path& absolute_folder) {
  const std::string folder_text = platform::path_text(absolute_folder);
  if (folder_text.find('"') != std::string::npos)
    return fail("refusing to remove a folder whose path contains a quote: " + folder_text);
  const std::string name = platform::path_text(absolute_folder.filename());
  if (!is_plain_name(name)) return fail("refusing to remove a folder with an unusual name: " + name);
  const std::filesystem::path parent = absolute_folder.parent_path();
  const std::string parent_text = platform::path_text(parent);
  if (!is_shell_folder(parent_text)) return fail("refusing to remove a folder outside a drive letter: " + parent_text);
  return FolderRemoval{parent, name};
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
