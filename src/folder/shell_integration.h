#pragma once
// Ties an install folder into the user's shell, and unties it: the user's
// Path, the Start-menu and desktop shortcuts, and the per-user Apps-list
// entry. Each is one carried PowerShell script with its parameters in VESKO_*
// variables.

#include <filesystem>
#include <string_view>

#include "base/setup_error.h"

namespace vesko {

// PowerShell's path of the Apps entry's key under HKEY_CURRENT_USER.
inline constexpr std::string_view
    UNINSTALL_KEY = "HKCU:\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\vesko";

Status add_to_user_path(const std::filesystem::path& root);
Status create_shortcuts(const std::filesystem::path& root);
Status register_apps_entry(const std::filesystem::path& root);

// Deletes the shortcuts, takes the folder and its bin folder out of the
// user's Path and deletes the Apps entry, in that order; stops at the first
// script that fails.
Status remove_shell_integration(const std::filesystem::path& root);

}  // namespace vesko
