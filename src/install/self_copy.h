#pragma once
// The installer's copy of itself in the install folder, which the update
// shortcut and the Apps entry run.

#include <filesystem>

#include "base/setup_error.h"
#include "install/layout.h"

namespace vesko {

// True when both paths resolve to the same final path (compared piece by
// piece as exact text); false when either cannot be resolved.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Writes the running program's file as setup_exe, unless it is that file. A
// setup_exe still running (an update waiting for its new installer) is moved
// aside to vesko-setup.exe.old first, since its image cannot be overwritten.
Status copy_installer(const InstallLayout& layout);

// Deletes every vesko-setup.exe.old* left in the folder; failures are ignored
// (one still running goes at a later run).
void remove_old_installer_copies(const InstallLayout& layout);

}  // namespace vesko
