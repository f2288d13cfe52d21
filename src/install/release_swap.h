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

// VERSION's text when it holds a version (printable, one short line).
std::optional<std::string> installed_version(const InstallLayout& layout);

// Sets aside what the staged release replaces, moves it in, runs uv and
// writes VERSION. A failure puts the release that was there back and adds
// "vesko {old} is still installed" (or "nothing was installed") to the error.
Status swap_in_release(const InstallLayout& layout, const StagedRelease& release, Verbosity verbosity);

}  // namespace vesko
