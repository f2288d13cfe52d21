#include "uninstall/uninstall_command.h"

#include <string>

#include "platform/output.h"
#include "install/folder_lock.h"
#include "install/layout.h"
#include "install/running_copy.h"
#include "install/shell_integration.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/path_text.h"
#include "powershell/powershell.h"
#include "scripts.h"

namespace vesko {
Status schedule_folder_removal(const std::filesystem::path& root) {
  // Nothing there, nothing to remove (and no parent folder to start in).
  if (platform::file_kind(root) != platform::FileKind::Directory) return {};
  // The child starts in the parent and removes the folder by its own name, so
  // no text of the path reaches a command line where the shell could expand
  // it, and the child does not hold the folder as its working folder.
  // A relative root (an empty LOCALAPPDATA) is taken from the current folder,
  // as every other step took it.
  auto absolute = platform::absolute_path(root);
  if (!absolute) return std::unexpected(std::move(absolute.error()).context("scheduling the folder's removal"));
  const std::filesystem::path parent = absolute->parent_path();
  auto started = platform::start_delayed_folder_removal(parent, platform::path_text(root.filename()));
  if (!started) return std::unexpected(std::move(started.error()).context("scheduling the folder's removal"));
  return {};
}

Status run_uninstall(bool quiet) {
  auto root = default_install_dir();
  if (!root) return std::unexpected(std::move(root.error()));
  const std::string root_text = platform::path_text(*root);
  auto run_lock = lock_install_folder(*root, quiet);
  if (!run_lock) return std::unexpected(std::move(run_lock.error()));

  say(quiet, "removing vesko from " + root_text);
  stop_running_copy(*root);

  if (auto removed = run_powershell_for_effect(SHORTCUTS_REMOVE_SCRIPT, {}); !removed) return removed;
  if (auto removed = run_powershell_for_effect(PATH_REMOVE_SCRIPT, {{"VESKO_DEST", root_text}}); !removed) return removed;
  if (auto removed = run_powershell_for_effect(APPS_ENTRY_REMOVE_SCRIPT, {{"VESKO_KEY", std::string(UNINSTALL_KEY)}}); !removed)
    return removed;

  if (root_text.find('"') != std::string::npos)
    return fail("refusing to remove a folder whose path contains a quote: " + root_text);
  if (auto scheduled = schedule_folder_removal(*root); !scheduled) return scheduled;

  say(quiet, "vesko is removed. Your searches, providers and ledger stay in %USERPROFILE%\\.vesko;");
  say(quiet, "your keys stay in Windows Credential Manager under `vesko` (remove them there if you wish).");
  return {};
}

}  // namespace vesko
