#include "uninstall/install_removal.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>

#include "folder/busy_retry.h"
#include "folder/release_record.h"
#include "folder/removal_aside.h"
#include "folder/tool_receipt.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/process.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;

enum class Entry { Missing, File, Folder, Link, Other };

// What stands at the name itself: a link is a link, whatever it points to.
Entry entry_at(const fs::path& path) {
  if (platform::is_link_or_mount_point(path)) return Entry::Link;
  switch (platform::file_kind(path)) {
    case platform::FileKind::Missing: return Entry::Missing;
    case platform::FileKind::File: return Entry::File;
    case platform::FileKind::Directory: return Entry::Folder;
    case platform::FileKind::Other: break;
  }
  return Entry::Other;
}

fs::path name_of(const fs::path& path) { return path.filename(); }

class Planner {
 public:
  explicit Planner(const InstallLayout& layout) : root_(layout.root()) {}

  // A file vesko or uv wrote; a folder at its name is not theirs.
  void file(const fs::path& relative) { add(relative, Entry::File); }
  // A folder that is vesko's or uv's whole.
  void tree(const fs::path& relative) { add(relative, Entry::Folder); }
  // A folder that holds vesko's files among others: only a link there goes.
  void shared_folder(const fs::path& relative) {
    if (!reachable(relative)) return;
    const Entry found = entry_at(root_ / relative);
    if (found == Entry::Link && seen_.insert(relative.native()).second) removal_.links.push_back(relative);
    if (found == Entry::Folder && folders_.insert(relative.native()).second) removal_.folders.push_back(relative);
  }
  // Whether every folder between the root and `relative` is a folder of its
  // own: nothing is looked for through a link.
  bool reachable(const fs::path& relative) const {
    fs::path folder;
    for (const fs::path& part : relative.parent_path()) {
      folder /= part;
      if (entry_at(root_ / folder) != Entry::Folder) return false;
    }
    return true;
  }
  const fs::path& root() const { return root_; }

  InstallRemoval take() {
    // Deepest first, so that a folder is emptied before its parent is tried.
    std::stable_sort(removal_.folders.begin(), removal_.folders.end(), [](const fs::path& a, const fs::path& b) {
      return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
    });
    return std::move(removal_);
  }

 private:
  void add(const fs::path& relative, Entry wanted) {
    if (!reachable(relative) || !seen_.insert(relative.native()).second) return;
    const Entry found = entry_at(root_ / relative);
    if (found == Entry::Link) removal_.links.push_back(relative);
    if (found == wanted) removal_.moved.push_back(relative);
  }

  fs::path root_;
  std::set<fs::path::string_type> seen_, folders_;
  InstallRemoval removal_;
};

// The commands uv's receipt lists for the search tool, where they lie
// directly in `bin`; any other path in it is none of the uninstall's business.
void add_tool_commands(Planner& planner, const InstallLayout& layout) {
  const fs::path bin_name = relative_path(BIN_NAME);
  const fs::path receipt = InstallLayout::search_tool_receipt_name();
  if (!planner.reachable(receipt) || entry_at(layout.root() / receipt) != Entry::File) return;
  if (entry_at(layout.bin_dir()) != Entry::Folder) return;
  for (const fs::path& name : receipt_commands_in(layout.root() / receipt, layout.bin_dir()))
    planner.file(bin_name / name);
}

}  // namespace

InstallRemoval plan_install_removal(const InstallLayout& layout, const std::vector<std::string>& payload_names) {
  Planner planner(layout);
  // The installed release's record names exactly what it placed; without
  // one (an earlier release's folder) the running copy's payload and uv's
  // receipt tell.
  const std::optional<ReleaseRecord> record = planner.reachable(relative_path(RELEASE_RECORD_NAME))
                                                  ? read_release_record(layout.release_record())
                                                  : std::nullopt;
  std::vector<std::string> placed = record ? record->files : payload_names;
  if (record) {
    for (const std::string& wheel : record->wheels) placed.push_back(std::string(WHEELS_NAME) + "/" + wheel);
  }
  for (const std::string& name : placed) {
    const fs::path relative = relative_path(name);
    // Folders of the payload's own go when they are left empty.
    for (fs::path folder = relative.parent_path(); !folder.empty(); folder = folder.parent_path())
      planner.shared_folder(folder);
    planner.file(relative);
  }
  for (const std::string_view name : RELEASE_FILES) planner.file(relative_path(name));
  planner.shared_folder(relative_path(WHEELS_NAME));
  planner.shared_folder(relative_path(BIN_NAME));
  if (record) {
    if (entry_at(layout.bin_dir()) == Entry::Folder) {
      for (const std::string& command : record->commands)
        planner.file(relative_path(BIN_NAME) / relative_path(command));
    }
  } else {
    add_tool_commands(planner, layout);
  }
  // The files written whole through a "{name}.new" file, which a run that
  // ended before its rename leaves behind (on Windows also "{name}.new-N").
  std::vector<std::string> written_whole;
  for (const fs::path& path :
       {layout.version_file(), layout.ownership_mark(), layout.set_aside_journal(), layout.release_record()})
    written_whole.push_back(platform::path_text(name_of(path)));
  for (const fs::path& path : {layout.version_file(), layout.set_aside_journal(), layout.release_record()})
    planner.file(name_of(path));
  // vesko-setup.exe.old, .old-2, ...: an updater's copies moved aside.
  if (auto entries = platform::list_directory(layout.root())) {
    for (const fs::path& entry : *entries) {
      const auto name = platform::path_text_exact(entry.filename());
      if (!name) continue;
      const bool leftover = std::ranges::any_of(written_whole, [&](const std::string& whole) {
        return platform::is_write_whole_leftover(*name, whole);
      });
      if (is_old_installer_copy_name(*name) || leftover) planner.file(entry.filename());
    }
  }
  // Folders that are vesko's or uv's whole: uv writes its tool environments
  // and its Python into the two inside `python`, and nothing else there.
  planner.shared_folder(relative_path(PYTHON_NAME));
  for (const std::string_view name : {TOOLS_NAME, RUNTIME_NAME}) planner.tree(relative_path(name));
  planner.tree(name_of(layout.staging_dir()));
  // What an install set aside and could not yet delete (an updater that was
  // still running from it); the journal has settled by now.
  planner.tree(name_of(layout.set_aside_dir()));
  return planner.take();
}

MovedNames names_the_removal_moves(const InstallLayout& layout, const InstallRemoval& removal) {
  MovedNames moved;
  for (const fs::path& relative : removal.moved) moved.trees.push_back(layout.root() / relative);
  return moved;
}

Status set_aside_install_files(const InstallLayout& layout, const InstallRemoval& removal) {
  const auto undo = [&](const fs::path& file, SetupError error) -> Status {
    (void)restore_removal_aside(layout);
    if (platform::is_busy(error))
      return fail("vesko is still running (" + platform::path_text(file) + "); close it and run the uninstall again");
    return std::unexpected(std::move(error).context("removing " + platform::path_text(file)));
  };
  for (const fs::path& relative : removal.moved) {
    if (Status moved = move_into_removal_aside(layout, relative); !moved)
      return undo(layout.root() / relative, std::move(moved.error()));
  }
  // The installer's copy stays in place until the end, so that the Apps
  // entry can still run it to finish an uninstall that was stopped (also one
  // stopped right here); it is only asked whether it can go too.
  const fs::path setup = layout.setup_exe();
  if (entry_at(setup) == Entry::File) {
    Status movable = attempt_while_busy([&] { return platform::probe_movable(setup); }, platform::sleep_for);
    if (!movable) return undo(setup, std::move(movable.error()));
  }
  return {};
}

Status remove_set_aside_files(const InstallLayout& layout, const InstallRemoval& removal) {
  const fs::path aside = layout.removal_aside_dir();
  // Out of the aside folder's name first (one rename), so that a run stopped
  // while it deletes leaves no half-deleted tree there for the next run to
  // put back. What cannot be deleted yet (a program still running from it)
  // the delayed step deletes with the pending folder.
  if (entry_at(aside) == Entry::Folder) {
    if (auto parked = park_in_pending(layout, aside)) {
      (void)platform::remove_tree(*parked);
    } else if (!platform::remove_tree(aside)) {
      return std::unexpected(std::move(parked.error()));
    }
  }
  for (const fs::path& relative : removal.links) (void)platform::remove_link(layout.root() / relative);
  for (const fs::path& relative : removal.folders) (void)platform::remove_empty_directory(layout.root() / relative);
  // The mark last, so that a removal stopped part-way leaves a folder its own
  // copy can still be run from, and installed into, to finish it.
  for (const fs::path& file : {layout.setup_exe(), layout.ownership_mark()}) {
    if (entry_at(file) == Entry::File)
      VESKO_TRY(with_context(move_into_pending(layout, file), "removing " + platform::path_text(file)));
  }
  return {};
}

}  // namespace vesko
