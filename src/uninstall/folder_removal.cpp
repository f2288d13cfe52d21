#include "uninstall/folder_removal.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "folder/removable_folder.h"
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
