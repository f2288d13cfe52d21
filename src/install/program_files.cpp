#include "install/program_files.h"

#include <set>

#include "base/build_info.h"
#include "folder/busy_retry.h"
#include "install/self_copy.h"
#include "install/staging_target.h"
#include "payload/reader.h"
#include "payload/record_sink.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/process.h"

namespace vesko {
namespace {

Result<StagedRelease> stage_into(const InstallLayout& layout, std::span<const unsigned char> payload,
                                 StagingTarget& target) {
  VESKO_TRY(target.restart());
  const uint64_t count = VESKO_TRY(stream_payload(payload, target));
  if (count == 0) return fail(NO_PROGRAM_TEXT);
  StagedRelease release;
  for (const auto& [record, name] : target.names()) {
    if (is_in_staging_folder(name))
      return fail("the payload holds " + name + ", inside the installer's own staging folder");
    release.names.push_back(name);
  }
  release.has_installer_copy = VESKO_TRY(stage_installer_copy(layout));
  return release;
}

}  // namespace

void remove_made_folders(const std::filesystem::path& innermost, const std::filesystem::path& outermost) {
  for (std::filesystem::path folder = innermost;; folder = folder.parent_path()) {
    if (!platform::remove_empty_directory(folder)) return;
    if (folder == outermost || !folder.has_relative_path()) return;
  }
}

// Walks down from the top: only the levels that exist are looked at, however
// deep the path goes.
std::optional<std::filesystem::path> outermost_missing(const std::filesystem::path& path) {
  std::filesystem::path at;
  for (const std::filesystem::path& piece : path) {
    at /= piece;
    if (at == path.root_name() || at == path.root_path()) continue;
    if (platform::file_kind(at) == platform::FileKind::Missing) return at;
  }
  return std::nullopt;
}

Result<StagedRelease> stage_release(const InstallLayout& layout, std::span<const unsigned char> payload) {
  return stage_release(layout, payload, outermost_missing(layout.root()));
}

Result<StagedRelease> stage_release(const InstallLayout& layout, std::span<const unsigned char> payload,
                                    const std::optional<std::filesystem::path>& made) {
  if (Status created = platform::create_directories(layout.root()); !created) {
    if (made) remove_made_folders(layout.root(), *made);
    return std::unexpected(std::move(created.error()));
  }
  StagingTarget target(layout.staging_dir(), [&](uint64_t record, std::optional<std::string> name) {
    // A part that starts inside a file's contents has not seen its name;
    // the part that holds the header may not have reached it yet.
    if (!name) name = payload_record_name(payload, record);
    return name ? std::optional(layout.at(*name)) : std::nullopt;
  });
  auto staged = stage_into(layout, payload, target);
  if (!staged) {
    // Nothing of this run stays: the staging folder, and the folders made
    // for it when nothing else is in them now.
    (void)platform::remove_tree(layout.staging_dir());
    if (made) remove_made_folders(layout.root(), *made);
  }
  return staged;
}

Status move_release_into_place(const InstallLayout& layout, const StagedRelease& release) {
  auto moved = [&]() -> Status {
    // The wheels folder holds only what this payload carries.
    if (platform::file_kind(layout.wheels_dir()) == platform::FileKind::Directory)
      VESKO_TRY(with_context(platform::remove_tree(layout.wheels_dir()), "clearing the old wheels"));
    StagingTarget staging(layout.staging_dir());
    // Folders made or found by this move: each is made once, not once per file.
    std::set<std::filesystem::path::string_type> folders;
    for (size_t record = 0; record < release.names.size(); ++record) {
      const std::filesystem::path target = layout.at(release.names[record]);
      if (const std::filesystem::path parent = target.parent_path(); !folders.contains(parent.native())) {
        VESKO_TRY(platform::create_directories(parent));
        folders.insert(parent.native());
      }
      const std::filesystem::path staged = staging.staged_file(record);
      VESKO_TRY(retry_while_busy(
          target, [&] { return platform::replace_file(staged, target); }, platform::sleep_for));
    }
    if (release.has_installer_copy) return place_installer_copy(layout);
    return {};
  }();
  (void)platform::remove_tree(layout.staging_dir());
  if (moved) remove_old_installer_copies(layout);
  return moved;
}

Status write_version_file(const InstallLayout& layout) {
  // A new file beside it, renamed onto it: whatever stood at either name (a
  // link among others) is replaced, never written through.
  VESKO_TRY(with_context(platform::write_file_whole(layout.version_file(), SETUP_VERSION),
                         "writing " + platform::path_text(layout.version_file())));
  // A run killed between a write and its rename left its new file; on
  // Windows the next write takes another name, so it goes here, under the
  // folder's lock.
  (void)platform::remove_write_whole_leftovers(layout.version_file());
  return {};
}

}  // namespace vesko
