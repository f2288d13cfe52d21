#include "install/install_command.h"

#include <string>

#include "base/build_info.h"
#include "folder/folder_lock.h"
#include "folder/install_folder.h"
#include "folder/layout.h"
#include "folder/ownership_mark.h"
#include "folder/running_copy.h"
#include "folder/shell_integration.h"
#include "install/program_files.h"
#include "install/search_tool.h"
#include "payload/embedded.h"
#include "payload/reader.h"
#include "platform/files.h"
#include "platform/output.h"
#include "platform/path_text.h"

namespace vesko {

Status run_install(const InstallOptions& options) {
  // What is wrong with the payload goes before where it would go.
  if (!options.dest && !default_install_dir() && VESKO_TRY(count_payload_entries()) == 0) return fail(NO_PROGRAM_TEXT);
  // Every rule of the folder is checked here, before anything is written or locked.
  const InstallFolder folder = VESKO_TRY(
      InstallFolder::for_install(options.dest, options.portable ? InstallMode::Portable : InstallMode::Full));
  const InstallLayout& layout = folder.layout();
  const std::filesystem::path& root = folder.root();
  const Verbosity verbosity = options.verbosity;
  const std::string root_text = platform::path_text(root);
  // Known before the lock, which may make the folder's parent to hold it.
  const auto made_by_this_run = outermost_missing(root);
  const platform::PathLock run_lock = VESKO_TRY(lock_install_folder(folder, verbosity));

  // Before anything else is written, so that a failed first install leaves a
  // folder that the next one may repair and its own copy may remove.
  VESKO_TRY(write_ownership_mark(layout, folder.mode()));
  // The new release is decoded, written and checked in the staging folder
  // before anything of the installed one changes: a damaged payload or a
  // full disk fails here and leaves the folder as it was.
  const StagedRelease release = VESKO_TRY(stage_release(layout, PAYLOAD_BYTES, made_by_this_run));

  say(verbosity, "installing vesko " + std::string(SETUP_VERSION) + " to " + root_text);
  stop_running_copy(root);
  VESKO_TRY(move_release_into_place(layout, release));

  say(verbosity, "setting up vesko-search (Python; uv downloads Python 3.13 the first time)");
  VESKO_TRY(setup_search_tool(root, verbosity));

  // VERSION goes last: until every step has succeeded it names the release
  // that was there before, so the next update still repairs a failed one.
  if (folder.is_portable()) {
    VESKO_TRY(write_version_file(layout));
    say(verbosity, "\nportable copy written to " + root_text + " (no PATH entry, shortcuts or Apps entry)");
    return {};
  }

  say(verbosity, "adding vesko to your PATH");
  VESKO_TRY(add_to_user_path(root));
  if (!options.no_shortcuts) {
    VESKO_TRY(create_shortcuts(root));
    say(verbosity, "created the vesko shortcuts in the Start menu and on the desktop");
  }
  const std::string previous_location = VESKO_TRY(register_apps_entry(root));
  if (registrations_moved(previous_location, root))
    say(verbosity, "the shortcuts and Apps entry now point to " + root_text);
  VESKO_TRY(write_version_file(layout));

  say(verbosity, "\nvesko is installed. Start it from its shortcut, or run `vesko open` in a new terminal.");
  say(verbosity, "Add a model or search engine on the desk's Providers page, or: vesko-search providers add --help");
  return {};
}

}  // namespace vesko
