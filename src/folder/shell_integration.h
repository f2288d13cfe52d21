#pragma once
// Ties an install folder into the user's shell, and unties it: the user's
// Path, the Start-menu and desktop shortcuts, and the per-user Apps-list
// entry. Each is one carried PowerShell script with its parameters in VESKO_*
// variables. Each registration belongs to the folder it points into: the
// removal scripts take out only what points into the folder they are given.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/setup_error.h"

namespace vesko {

// PowerShell's path of the Apps entry's key under HKEY_CURRENT_USER.
inline constexpr std::string_view
    UNINSTALL_KEY = "HKCU:\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\vesko";

Status add_to_user_path(const std::filesystem::path& root);
Status create_shortcuts(const std::filesystem::path& root);
// Writes the Apps entry for `root`; gives the folder the entry named before
// (its InstallLocation), empty where there was none.
Result<std::string> register_apps_entry(const std::filesystem::path& root);

// Whether the Apps entry named another folder than `root` before: then the
// shortcuts and the entry have moved from that folder's install to this one.
bool registrations_moved(std::string_view previous_location, const std::filesystem::path& root);

// Deletes the shortcuts that point into the folder, takes the folder and its
// bin folder out of the user's Path and deletes the Apps entry if it names the
// folder, in that order; stops at the first script that fails, and then says
// which of the three are removed, which are not, and to run the uninstall
// again. `root` is the folder as registered (InstallFolder::registered_path),
// whatever spelling the run was started by.
Status remove_shell_integration(const std::filesystem::path& root);

}  // namespace vesko
