#pragma once
// Replaces the installed release with a staged one, whole or not at all:
// what the new release replaces is renamed into the set-aside folder (the
// journal names each step first), the staged files move in, uv sets up the
// search tool and VERSION is written; only then is the set-aside folder
// removed. A failure on the way puts the old release back.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/setup_error.h"
#include "folder/layout.h"
#include "install/program_files.h"
#include "platform/output.h"

namespace vesko {

// Whether a file name follows the wheel naming convention,
// {dist}-{version}(-{build})?-{python}-{abi}-{platform}.whl, with a build
// tag that starts with a digit.
bool is_wheel_file_name(std::string_view file_name);

// Refuses a release that lacks what an install needs, before anything
// moves: the four programs and files at the top ("the installer carries no
// vesko.exe"), and exactly one wheel of each of the two packages under
// wheels/ with a valid wheel file name ("the installer carries no
// vesko_search- wheel", "the installer carries 2 vesko_search- wheels: ...",
// "the installer carries a wheel with an invalid name: ...").
Status check_release_entries(const std::vector<std::string>& names);

// VERSION's text when it holds a version (printable, one short line).
std::optional<std::string> installed_version(const InstallLayout& layout);

// Sets aside what the staged release replaces, moves it in, runs uv and
// writes VERSION. A failure puts the release that was there back and adds
// "vesko {old} is still installed" (or "nothing was installed") to the error.
Status swap_in_release(const InstallLayout& layout, const StagedRelease& release, Verbosity verbosity);

}  // namespace vesko
