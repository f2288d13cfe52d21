#include "uninstall/uninstall_command.h"

#include <string>

#include "folder/folder_lock.h"
#include "folder/folder_transitions.h"
#include "folder/install_folder.h"
#include "folder/layout.h"
#include "folder/link_check.h"
#include "folder/removal_aside.h"
#include "folder/running_copy.h"
#include "folder/shell_integration.h"
#include "payload/embedded.h"
#include "payload/reader.h"
#include "platform/files.h"
#include "platform/output.h"
#include "platform/path_text.h"
#include "uninstall/folder_removal.h"
#include "uninstall/install_removal.h"

namespace vesko {

namespace {

// Whether the folder the user named is the one the uninstall acts on: the
// same folder once links are followed, or the same absolute text where
// either is missing.
bool names_the_folder(const std::filesystem::path& dest, const std::filesystem::path& root) {
  auto dest_final = platform::final_path(dest);
  auto root_final = platform::final_path(root);
  if (dest_final && root_final) return *dest_final == *root_final;
  auto dest_absolute = absolute_install_dir(dest);
  auto root_absolute = absolute_install_dir(root);
  return dest_absolute && root_absolute && *dest_absolute == *root_absolute;
}

}  // namespace

Status run_uninstall(Verbosity verbosity, const std::optional<std::filesystem::path>& dest) {
  VESKO_TRY(refuse_copy_pending_removal());
  const InstallFolder folder = VESKO_TRY(InstallFolder::of_running_copy(FolderInputs::of_this_process()));
  const InstallLayout& layout = folder.layout();
  if (dest && !names_the_folder(*dest, layout.root())) {
    const std::string dest_text = platform::path_text(*dest);
    const std::string refusal = "this vesko-setup uninstalls " + platform::path_text(layout.root()) + ", not " +
                                dest_text;
    // Pointing to a vesko-setup.exe that is not there helps nobody.
    const std::filesystem::path other_copy = InstallLayout(*dest).setup_exe();
    if (platform::file_kind(other_copy) != platform::FileKind::File)
      return fail(refusal + "; there is no vesko install in " + dest_text + " (it holds no vesko-setup.exe)");
    return fail(refusal + "; to remove that one, run the vesko-setup.exe inside it: " +
                platform::path_text(other_copy) + " uninstall");
  }

  // Judged before anything changes: a folder that cannot be removed keeps its
  // Path entries, shortcuts and Apps entry, to be uninstalled from again.
  const FolderRemoval removal = VESKO_TRY(plan_folder_removal(layout.root()));
  const platform::PathLock run_lock = VESKO_TRY(lock_install_folder(folder, verbosity));
  // An uninstall that was stopped part-way is finished from the start: what
  // it had moved aside goes back first.
  VESKO_TRY(settle_interrupted_runs(layout));

  say(verbosity, "removing vesko from " + platform::path_text(layout.root()));
  stop_running_copy(layout.root());
  // The names only vesko writes; the running copy's payload tells which
  // files it carries. Unreadable, it adds none: what stays is kept, never lost.
  auto payload_names = read_payload_names(PAYLOAD_BYTES);
  const InstallRemoval files = plan_install_removal(layout,
                                                    payload_names ? *payload_names : std::vector<std::string>{});
  // Whole or not at all: every file is moved aside before any registration
  // goes, and back where a file stays in use or a registration cannot go.
  VESKO_TRY(check_links_movable(names_the_removal_moves(layout, files), layout.root(), "the uninstall"));
  VESKO_TRY(set_aside_install_files(layout, files));
  // A portable copy was never tied into the shell: what is registered there
  // belongs to another folder's install.
  if (Status unregistered = folder.is_portable() ? Status{} : remove_shell_integration(folder.registered_path());
      !unregistered) {
    (void)restore_removal_aside(layout);
    return unregistered;
  }
  VESKO_TRY(remove_set_aside_files(layout, files));
  VESKO_TRY(schedule_folder_removal(layout, removal));

  say(verbosity, "vesko is removed. Your searches, providers and ledger stay in %USERPROFILE%\\.vesko;");
  say(verbosity, "your keys stay in Windows Credential Manager under `vesko` (remove them there if you wish).");
  return {};
}

}  // namespace vesko
