#include "folder/shell_integration.h"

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

Status register_apps_entry(const std::filesystem::path& root) {
  return run_powershell_for_effect(APPS_ENTRY_SCRIPT, {{"VESKO_KEY", std::string(UNINSTALL_KEY)},
                                                       {"VESKO_VERSION", std::string(SETUP_VERSION)},
                                                       {"VESKO_DEST", platform::path_text(root)}});
}

Status remove_shell_integration(const std::filesystem::path& root) {
  VESKO_TRY(run_powershell_for_effect(SHORTCUTS_REMOVE_SCRIPT, {}));
  VESKO_TRY(run_powershell_for_effect(PATH_REMOVE_SCRIPT, {{"VESKO_DEST", platform::path_text(root)}}));
  return run_powershell_for_effect(APPS_ENTRY_REMOVE_SCRIPT, {{"VESKO_KEY", std::string(UNINSTALL_KEY)}});
}

}  // namespace vesko
