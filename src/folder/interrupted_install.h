#pragma once
// Whether a folder holds an install that was stopped part-way: the next
// install, update or uninstall finishes it, and until then commands that
// only look say so.

#include <string_view>

#include "base/setup_error.h"
#include "folder/layout.h"

namespace vesko {

inline constexpr std::string_view
    INTERRUPTED_INSTALL_LINE = "an interrupted install is waiting; run `vesko-setup install` to finish it";

inline constexpr std::string_view
    HELD_FILE_HINT = "a program of the interrupted install may still be running; try again in a minute";

// The folder's set-aside journal is there.
bool interrupted_install_waiting(const InstallLayout& layout);

// The error of finishing an interrupted install, where the system refused a
// change (busy, or access denied): when another program holds one of that
// run's files (one the journal names, or in the set-aside folder), adds
// "{file} is still in use" and HELD_FILE_HINT; a busy file it cannot find
// gets the hint alone. Any other error passes unchanged.
SetupError explain_held_file(const InstallLayout& layout, SetupError error);

}  // namespace vesko
