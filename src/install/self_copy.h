#pragma once
// The installer's copy of itself in the install folder, which the update
// shortcut and the Apps entry run.

#include <filesystem>

#include "base/setup_error.h"
#include "folder/layout.h"

namespace vesko {

// True when both paths resolve to the same final path (compared piece by
// piece as exact text); false when either cannot be resolved.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Copies the running program's file into the staging folder, by the system,
// unless it is setup_exe itself; true when it copied. The program's own path
// failing is the system error alone; the copy failing is "writing
// {setup_exe} (is vesko still running?)" over it.
Result<bool> stage_installer_copy(const InstallLayout& layout);

// Moves the staged copy onto setup_exe. A setup_exe still running (an update
// waiting for its new installer) is moved aside to vesko-setup.exe.old first,
// since a running image cannot be replaced on Windows.
Status place_installer_copy(const InstallLayout& layout);

// Deletes every vesko-setup.exe.old* left in the folder; failures are ignored
// (one still running goes at a later run).
void remove_old_installer_copies(const InstallLayout& layout);

}  // namespace vesko
