#include "folder/shell_integration.h"

#include <algorithm>

#include "base/build_info.h"
#include "platform/path_text.h"
#include "powershell/powershell.h"
#include "scripts.h"

namespace vesko {

Status add_to_user_path(const std::filesystem::path& root) {
  return run_powershell_for_effect(PATH_ADD_SCRIPT, {{"VESKO_DEST", platform::path_text(root)}});
}

Status create_shortcuts(const std::filesystem::path& root) {
  return run_powershell_for_effect(SHORTCUTS_SCRIPT, {{"VESKO_DEST", platform::path_text(root)}});
}

Result<std::string> register_apps_entry(const std::filesystem::path& root) {
  return run_powershell(APPS_ENTRY_SCRIPT, {{"VESKO_KEY", std::string(UNINSTALL_KEY)},
                                            {"VESKO_VERSION", std::string(SETUP_VERSION)},
                                            {"VESKO_DEST", platform::path_text(root)}});
}

bool registrations_moved(std::string_view previous_location, const std::filesystem::path& root) {
  if (previous_location.empty()) return false;
  // Windows compares folder names without regard to case, as PowerShell's -eq does.
  const std::string here = platform::path_text(root);
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return !std::equal(previous_location.begin(), previous_location.end(), here.begin(), here.end(),
                     [&](char a, char b) { return lower(a) == lower(b); });
}

Status remove_shell_integration(const std::filesystem::path& root) {
  const std::string dest = platform::path_text(root);
  VESKO_TRY(run_powershell_for_effect(SHORTCUTS_REMOVE_SCRIPT, {{"VESKO_DEST", dest}}));
  // A later step that fails says which registrations are gone already (the
  // shortcuts' and Path's former state is not known well enough to put back:
  // a user may have removed them before), and the Apps entry, kept, runs the
  // uninstall again.
  if (Status removed = run_powershell_for_effect(PATH_REMOVE_SCRIPT, {{"VESKO_DEST", dest}}); !removed)
    return std::unexpected(std::move(removed.error())
                               .note("the shortcuts are removed, the PATH entries and the Apps entry are not: "
                                     "run the uninstall again"));
  if (Status removed = run_powershell_for_effect(APPS_ENTRY_REMOVE_SCRIPT,
                                                 {{"VESKO_KEY", std::string(UNINSTALL_KEY)}, {"VESKO_DEST", dest}});
      !removed)
    return std::unexpected(std::move(removed.error())
                               .note("the shortcuts and the PATH entries are removed, the Apps entry is not: "
                                     "run the uninstall again"));
  return {};
}

}  // namespace vesko
