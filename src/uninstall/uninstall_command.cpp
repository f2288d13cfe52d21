#include "uninstall/uninstall_command.h"

#include <string>

#include "folder/folder_lock.h"
#include "folder/layout.h"
#include "folder/running_copy.h"
#include "folder/shell_integration.h"
#include "platform/output.h"
#include "platform/path_text.h"
#include "uninstall/folder_removal.h"

namespace vesko {

Status run_uninstall(Verbosity verbosity) {
  auto folder = managed_install_dir();
  if (!folder) return std::unexpected(std::move(folder.error()));
  const InstallLayout layout(folder->root);

  // Judged before anything changes: a folder that cannot be removed keeps its
  // Path entries, shortcuts and Apps entry, to be uninstalled from again.
  auto removal = plan_folder_removal(layout.root());
  if (!removal) return std::unexpected(std::move(removal.error()));
  auto run_lock = lock_install_folder(layout.root(), verbosity);
  if (!run_lock) return std::unexpected(std::move(run_lock.error()));

  say(verbosity, "removing vesko from " + platform::path_text(layout.root()));
  stop_running_copy(layout.root());
  if (auto removed = remove_shell_integration(layout.root()); !removed) return removed;
  if (auto scheduled = schedule_folder_removal(layout, *removal); !scheduled) return scheduled;

  say(verbosity, "vesko is removed. Your searches, providers and ledger stay in %USERPROFILE%\\.vesko;");
  say(verbosity, "your keys stay in Windows Credential Manager under `vesko` (remove them there if you wish).");
  return {};
}

}  // namespace vesko
