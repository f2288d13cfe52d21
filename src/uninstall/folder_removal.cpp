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

Status remove_install_files(const InstallLayout& layout, const std::vector<std::string>& payload_names) {
  if (platform::file_kind(layout.root()) != platform::FileKind::Directory) return {};  // nothing installed
  auto self = platform::own_executable();
  std::optional<std::filesystem::path> running;
  if (self) {
    if (auto resolved = platform::final_path(*self)) running = std::move(*resolved);
  }
  const auto move_to_pending = [&](const std::filesystem::path& file) -> Status {
    VESKO_TRY(platform::create_directories(layout.pending_removal_dir()));
    return platform::replace_file(file, layout.pending_removal_dir() / file.filename());
  };
  const auto remove = [&](const std::filesystem::path& path) -> Status {
    const auto removing = [&](SetupError error) {
      return std::unexpected(std::move(error).context("removing " + platform::path_text(path)));
    };
    if (running && platform::file_kind(path) == platform::FileKind::File) {
      // It cannot delete itself on Windows: the delayed step does, once it has ended.
      if (auto resolved = platform::final_path(path); resolved && *resolved == *running) {
        if (Status moved = move_to_pending(path); !moved) return removing(std::move(moved.error()));
        return {};
      }
    }
    Status removed = platform::remove_tree(path);
    if (removed) return {};
    // A file still in use (a copy that did not stop in time) can be renamed.
    if (platform::is_busy(removed.error()) && platform::file_kind(path) == platform::FileKind::File &&
        move_to_pending(path))
      return {};
    return removing(std::move(removed.error()));
  };

  for (const std::string& name : payload_names) {
    std::filesystem::path relative = platform::path_from_text(name);
    relative.make_preferred();
    VESKO_TRY(remove(layout.root() / relative));
    // Folders of the payload's own that are left empty go too; one that
    // holds anything else stays.
    for (std::filesystem::path folder = relative.parent_path(); !folder.empty(); folder = folder.parent_path()) {
      if (!platform::remove_empty_directory(layout.root() / folder)) break;
    }
  }
  std::filesystem::path version_new = layout.version_file(), mark_new = layout.ownership_mark();
  version_new += ".new";
  mark_new += ".new";
  for (const std::filesystem::path& path :
       {layout.cli_exe(), layout.desk_exe(), layout.icon_file(), layout.uv_exe(), layout.wheels_dir(), layout.bin_dir(),
        layout.python_dir(), layout.staging_dir(), layout.version_file(), version_new, layout.update_config(),
        layout.setup_exe(), mark_new})
    VESKO_TRY(remove(path));
  // vesko-setup.exe.old, .old-2, ...: an updater's copies moved aside.
  const std::vector<std::filesystem::path> entries = VESKO_TRY(
      with_context(platform::list_directory(layout.root()), "reading " + platform::path_text(layout.root())));
  const std::string old_copy = platform::path_text(layout.setup_exe().filename()) + ".old";
  for (const std::filesystem::path& entry : entries) {
    const auto name = platform::path_text_exact(entry.filename());
    if (name && (*name == old_copy || name->starts_with(old_copy + "-"))) VESKO_TRY(remove(entry));
  }
  // Last, so that a removal that stopped part-way leaves a folder its own
  // copy can still be run from, and installed into, to finish it.
  if (platform::file_kind(layout.ownership_mark()) == platform::FileKind::File) {
    VESKO_TRY(with_context(move_to_pending(layout.ownership_mark()),
                           "removing " + platform::path_text(layout.ownership_mark())));
  }
  return {};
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
