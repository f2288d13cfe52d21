#pragma once
// Whether a folder holds an install that was stopped part-way: the next
// install, update or uninstall finishes it, and until then commands that
// only look say so.

#include <string_view>

#include "folder/layout.h"

namespace vesko {

inline constexpr std::string_view
    INTERRUPTED_INSTALL_LINE = "an interrupted install is waiting; run `vesko-setup install` to finish it";

// The folder's set-aside journal is there.
bool interrupted_install_waiting(const InstallLayout& layout);

}  // namespace vesko
