#include "folder/removal_aside.h"

#include <string>

#include "folder/busy_retry.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/process.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;

bool is_folder(const fs::path& path) {
  return !platform::is_link_or_mount_point(path) && platform::file_kind(path) == platform::FileKind::Directory;
}

bool is_missing(const fs::path& path) {
  return !platform::is_link_or_mount_point(path) && platform::file_kind(path) == platform::FileKind::Missing;
}

// Puts `from` back at `to` where nothing stands there; into a folder that is
// there again, entry by entry.
void restore_entry(const fs::path& from, const fs::path& to) {
  if (is_missing(to)) {
    (void)platform::rename_file(from, to);
  } else if (is_folder(to) && is_folder(from)) {
    if (auto entries = platform::list_directory(from)) {
      for (const fs::path& entry : *entries) restore_entry(entry, to / entry.filename());
    }
    (void)platform::remove_empty_directory(from);
  }
}

}  // namespace

Status move_into_removal_aside(const InstallLayout& layout, const fs::path& relative) {
  const fs::path from = layout.root() / relative;
  const fs::path to = layout.removal_aside_dir() / relative;
  VESKO_TRY(platform::create_directories(to.parent_path()));
  return attempt_while_busy([&] { return platform::rename_file(from, to); }, platform::sleep_for);
}

Status move_into_pending(const InstallLayout& layout, const fs::path& file) {
  VESKO_TRY(platform::create_directories(layout.pending_removal_dir()));
  return platform::replace_file(file, layout.pending_removal_dir() / file.filename());
}

Result<fs::path> park_in_pending(const InstallLayout& layout, const fs::path& folder) {
  const fs::path pending = layout.pending_removal_dir();
  Status parked = platform::create_directories(pending);
  for (int n = 1; parked && n <= 1000; ++n) {
    fs::path name = folder.filename();
    name += platform::path_from_text("-" + std::to_string(n));
    const fs::path target = pending / name;
    if (!is_missing(target)) continue;
    parked = platform::rename_file(folder, target);
    if (parked) return target;
  }
  if (parked) parked = fail("no free name in " + platform::path_text(pending));
  return std::unexpected(std::move(parked.error()).context("removing " + platform::path_text(folder)));
}

Status restore_removal_aside(const InstallLayout& layout) {
  const fs::path aside = layout.removal_aside_dir();
  if (!is_folder(aside)) return {};
  if (auto entries = platform::list_directory(aside)) {
    for (const fs::path& entry : *entries) restore_entry(entry, layout.root() / entry.filename());
  }
  if (platform::remove_empty_directory(aside)) return {};
  // What could not go back is older than what a later install wrote there.
  VESKO_TRY(park_in_pending(layout, aside));
  return {};
}

Status settle_interrupted_removal(const InstallLayout& layout) {
  VESKO_TRY(restore_removal_aside(layout));
  // The delayed step of an uninstall that ended may be deleting it at the
  // same time, and a file still in use stays until the next uninstall.
  if (is_folder(layout.pending_removal_dir())) (void)platform::remove_tree(layout.pending_removal_dir());
  return {};
}

}  // namespace vesko
