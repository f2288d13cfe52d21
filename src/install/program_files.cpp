#include "install/program_files.h"

#include <map>
#include <mutex>

#include "base/build_info.h"
#include "install/busy_retry.h"
#include "install/self_copy.h"
#include "install/staging_target.h"
#include "payload/reader.h"
#include "payload/record_sink.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/process.h"

namespace vesko {
namespace {

// The payload's name as a path under the install folder ('/' becomes the
// system's separator).
std::filesystem::path target_of(const InstallLayout& layout, const std::string& name) {
  std::filesystem::path relative = platform::path_from_text(name);
  relative.make_preferred();
  return layout.root() / relative;
}

// Every record's name, and nothing of the contents: for a failure in a part
// read side by side, which may come before the part that holds its record's
// header has read it.
class NamesTarget : public RecordTarget {
 public:
  std::unique_ptr<RecordSink> sink() override { return std::make_unique<Sink>(*this); }
  Status restart() override {
    names.clear();
    return {};
  }
  std::map<uint64_t, std::string> names;

 private:
  class Sink : public RecordSink {
   public:
    explicit Sink(NamesTarget& target) : target_(target) {}
    void named(uint64_t record, std::string_view name) override {
      const std::lock_guard lock(target_.mutex_);
      target_.names[record] = name;
    }
    Status seek(uint64_t, uint64_t) override { return {}; }
    Status write(std::span<const unsigned char>) override { return {}; }
    Status finish() override { return {}; }

   private:
    NamesTarget& target_;
  };
  std::mutex mutex_;
};

// Where the record goes once installed; its staged file when the payload
// cannot tell.
std::filesystem::path final_path_of(const InstallLayout& layout, std::span<const unsigned char> payload,
                                    const StagingTarget& target, uint64_t record) {
  if (const auto name = target.names().find(record); name != target.names().end())
    return target_of(layout, name->second);
  NamesTarget names;
  (void)stream_payload(payload, names);
  if (const auto name = names.names.find(record); name != names.names.end()) return target_of(layout, name->second);
  return target.staged_file(record);
}

Result<StagedRelease> stage_into(const InstallLayout& layout, std::span<const unsigned char> payload,
                                 StagingTarget& target) {
  if (Status made = target.restart(); !made) return std::unexpected(std::move(made.error()));
  auto count = stream_payload(payload, target);
  if (!count) {
    SetupError error = std::move(count.error());
    if (const auto record = target.failed_record()) {
      return std::unexpected(writing_error(final_path_of(layout, payload, target, *record), std::move(error)));
    }
    return std::unexpected(std::move(error));
  }
  if (*count == 0) return fail(NO_PROGRAM_TEXT);
  StagedRelease release;
  for (const auto& [record, name] : target.names()) {
    if (is_in_staging_folder(name))
      return fail("the payload holds " + name + ", inside the installer's own staging folder");
    release.names.push_back(name);
  }
  auto copied = stage_installer_copy(layout);
  if (!copied) return std::unexpected(std::move(copied.error()));
  release.has_installer_copy = *copied;
  return release;
}

}  // namespace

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
    if (made) (void)platform::remove_tree(*made);
    return std::unexpected(std::move(created.error()));
  }
  StagingTarget target(layout.staging_dir());
  auto staged = stage_into(layout, payload, target);
  if (!staged) {
    // Nothing of this run stays: the staging folder, and the install folder
    // itself when this run made it.
    (void)platform::remove_tree(layout.staging_dir());
    if (made) (void)platform::remove_tree(*made);
  }
  return staged;
}

Status move_release_into_place(const InstallLayout& layout, const StagedRelease& release) {
  auto moved = [&]() -> Status {
    // The wheels folder holds only what this payload carries.
    if (platform::file_kind(layout.wheels_dir()) == platform::FileKind::Directory) {
      if (auto removed = platform::remove_tree(layout.wheels_dir()); !removed)
        return std::unexpected(std::move(removed.error()).context("clearing the old wheels"));
    }
    StagingTarget staging(layout.staging_dir());
    for (size_t record = 0; record < release.names.size(); ++record) {
      const std::filesystem::path target = target_of(layout, release.names[record]);
      if (auto parent = platform::create_directories(target.parent_path()); !parent) return parent;
      const std::filesystem::path staged = staging.staged_file(record);
      if (Status placed = retry_while_busy(
              target, [&] { return platform::replace_file(staged, target); }, platform::sleep_for);
          !placed)
        return placed;
    }
    if (release.has_installer_copy) return place_installer_copy(layout);
    return {};
  }();
  (void)platform::remove_tree(layout.staging_dir());
  if (moved) remove_old_installer_copies(layout);
  return moved;
}

Status write_version_file(const InstallLayout& layout) {
  // Written beside it and renamed onto it: whatever stood at the name (a
  // link among others) is replaced.
  std::filesystem::path fresh = layout.version_file();
  fresh += ".new";
  Status written = platform::write_file_shared(fresh, SETUP_VERSION);
  if (written) written = platform::replace_file(fresh, layout.version_file());
  if (written) return {};
  // A half-written or unplaced copy is of no use to anyone (a folder that
  // stands at its name is no file and stays).
  (void)platform::remove_file(fresh);
  return std::unexpected(std::move(written.error()).context("writing " + platform::path_text(layout.version_file())));
}

}  // namespace vesko
