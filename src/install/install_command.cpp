#include "install/install_command.h"

#include <string>

#include "base/build_info.h"
#include "base/byte_size.h"
#include "base/release_version.h"
#include "folder/folder_lock.h"
#include "folder/folder_transitions.h"
#include "folder/install_folder.h"
#include "folder/layout.h"
#include "folder/ownership_mark.h"
#include "folder/running_copy.h"
#include "folder/shell_integration.h"
#include "install/program_files.h"
#include "install/release_contents.h"
#include "install/release_swap.h"
#include "install/search_tool.h"
#include "payload/embedded.h"
#include "payload/reader.h"
#include "platform/files.h"
#include "platform/output.h"
#include "platform/path_text.h"

namespace vesko {
namespace {

// Natively the lock's file lies in the folder's parent, which the lock makes
// when it is missing: after a failed run, once the lock is gone, the folders
// it made go again if they are empty.
class LockFoldersCleanup {
 public:
  // `outermost`: the outermost folder of `root` missing before the lock.
  LockFoldersCleanup(const std::filesystem::path& root, std::optional<std::filesystem::path> outermost)
      : parent_(root.parent_path()), outermost_(outermost != root ? std::move(outermost) : std::nullopt) {}
  LockFoldersCleanup(const LockFoldersCleanup&) = delete;
  LockFoldersCleanup& operator=(const LockFoldersCleanup&) = delete;
  ~LockFoldersCleanup() {
    if (failed_ && outermost_ && parent_.has_relative_path()) remove_made_folders(parent_, *outermost_);
  }
  void failed() { failed_ = true; }

 private:
  std::filesystem::path parent_;
  std::optional<std::filesystem::path> outermost_;
  bool failed_ = false;
};

// A full disk while the release is staged: where it was staged, how much
// the payload's files take, and that the installed release is untouched.
SetupError explain_full_disk(const InstallLayout& layout, SetupError error) {
  if (!platform::is_disk_full(error)) return error;
  const std::optional<std::string> old_version = installed_version(layout);
  std::string room = "staging in " + platform::path_text(layout.staging_dir());
  if (auto size = payload_contents_size(PAYLOAD_BYTES)) room += " needs " + byte_size_text(*size) + " of free space";
  return std::move(error)
      .note(std::move(room))
      .note(old_version ? "vesko " + *old_version + " is still installed" : "nothing was installed");
}

// Said before a newer release is replaced by an older one, which the
// install does as it does any other.
void say_when_older(const InstallLayout& layout, Verbosity verbosity) {
  const std::optional<std::string> old_version = installed_version(layout);
  if (old_version && is_newer_release(parse_release_version(*old_version), parse_release_version(SETUP_VERSION)))
    say(verbosity, "replacing vesko " + *old_version + " with the older " + std::string(SETUP_VERSION));
}

// Everything of the install that writes into the folder, under its lock:
// what an earlier run left part-way settled (an uninstall's files back, to
// be replaced as any release is), then the new release staged, checked and
// swapped in. A failure leaves the folder as it was;
// what this run made (the mark, the folders) goes again when it holds nothing
// else.
Status install_files(const InstallLayout& layout, InstallMode mode, Verbosity verbosity) {
  const std::filesystem::path& root = layout.root();
  VESKO_TRY(settle_interrupted_runs(layout));
  // Decided while the lock is held: a folder another program made while
  // this run waited is not this run's to remove.
  const auto made_by_this_run = outermost_missing(root);
  const bool marked_before = platform::file_kind(layout.ownership_mark()) == platform::FileKind::File;
  Status installed = [&]() -> Status {
    // Before anything else is written, so that a failed first install leaves
    // a folder that the next one may repair and its own copy may remove.
    VESKO_TRY(write_ownership_mark(layout, mode));
    // The new release is decoded, written and checked in the staging folder
    // before anything of the installed one changes: a damaged payload or a
    // full disk fails here and leaves the folder as it was.
    auto staged = stage_release(layout, PAYLOAD_BYTES, std::nullopt);
    if (!staged) return std::unexpected(explain_full_disk(layout, std::move(staged.error())));
    const StagedRelease release = std::move(*staged);
    if (Status complete = check_release_entries(release.names); !complete) {
      (void)platform::remove_tree(layout.staging_dir());
      return complete;
    }
    say(verbosity, "installing vesko " + std::string(SETUP_VERSION) + " to " + platform::path_text(root));
    say_when_older(layout, verbosity);
    stop_running_copy(root);
    return swap_in_release(layout, release, verbosity);
  }();
  if (!installed && made_by_this_run) {
    if (!marked_before) (void)platform::remove_file(layout.ownership_mark());
    remove_made_folders(root, *made_by_this_run);
  }
  return installed;
}

}  // namespace

Status run_install(const InstallOptions& options) {
  // What is wrong with the payload goes before where it would go.
  if (!options.dest && !default_install_dir() && VESKO_TRY(count_payload_entries()) == 0) return fail(NO_PROGRAM_TEXT);
  // Every rule of the folder is checked here, before anything is written or locked.
  const InstallFolder folder = VESKO_TRY(InstallFolder::for_install(
      options.dest, options.portable ? InstallMode::Portable : InstallMode::Full, FolderInputs::of_this_process()));
  const InstallLayout& layout = folder.layout();
  const std::filesystem::path& root = folder.root();
  const Verbosity verbosity = options.verbosity;
  const std::string root_text = platform::path_text(root);
  // Let go of after the lock.
  LockFoldersCleanup lock_folders(root, outermost_missing(root));
  const platform::PathLock run_lock = VESKO_TRY(lock_install_folder(folder, verbosity));

  if (Status written = install_files(layout, folder.mode(), verbosity); !written) {
    lock_folders.failed();
    return written;
  }

  if (folder.is_portable()) {
    say(verbosity, "\nportable copy written to " + root_text + " (no PATH entry, shortcuts or Apps entry)");
    return {};
  }

  // The release is whole; a failure from here on says which step to repeat.
  const auto repeat = [](Status step, std::string_view missing) -> Status {
    if (step) return {};
    return std::unexpected(std::move(step.error())
                               .note("vesko " + std::string(SETUP_VERSION) + " is installed, but " +
                                     std::string(missing) + ": run the install again"));
  };
  // Registered by its final path, the one text every later run finds it by.
  const std::filesystem::path registered = folder.registered_path();
  say(verbosity, "adding vesko to your PATH");
  VESKO_TRY(repeat(add_to_user_path(registered), "not yet on your PATH"));
  if (!options.no_shortcuts) {
    VESKO_TRY(repeat(create_shortcuts(registered), "its shortcuts are not made"));
    say(verbosity, "created the vesko shortcuts in the Start menu and on the desktop");
  }
  auto previous_location = register_apps_entry(registered);
  if (!previous_location)
    return repeat(std::unexpected(std::move(previous_location.error())), "not yet listed in Apps");
  if (registrations_moved(*previous_location, registered))
    say(verbosity, "the shortcuts and Apps entry now point to " + root_text);

  // Without shortcuts there is none to start it from.
  say(verbosity, options.no_shortcuts
                     ? "\nvesko is installed. Run `vesko open` in a new terminal to start it."
                     : "\nvesko is installed. Start it from its shortcut, or run `vesko open` in a new "
                       "terminal.");
  say(verbosity, "Add a model or search engine on the desk's Providers page, or: vesko-search providers add --help");
  return {};
}

}  // namespace vesko
