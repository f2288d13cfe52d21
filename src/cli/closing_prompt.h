#pragma once
// Whether a run ends with "Press Enter to close.": a window that closes when
// the run ends must stay open long enough for its result to be read.

#include <string>
#include <vector>

#include "platform/console.h"

namespace vesko {

// Started without arguments (a double-click), always. Otherwise only when
// the console is this run's alone (a shortcut, the Apps list, Explorer) and
// --quiet was not given: a run that shares its console with a terminal or a
// script, a run without a console and a quiet run never wait, so that no
// automation hangs.
bool ends_with_prompt(const std::vector<std::string>& args, platform::ConsoleUse console);

}  // namespace vesko
