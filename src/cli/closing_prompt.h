#pragma once
// Whether a run ends with the closing prompt: a window that closes when the
// run ends must stay open long enough for its result to be read, and nothing
// may wait for a reader who is not there.

#include <string>
#include <vector>

#include "platform/console.h"

namespace vesko {

// What the run knows of its console, asked before any child shares it.
struct ConsoleFacts {
  platform::ConsoleUse console = platform::ConsoleUse::None;
  bool input_is_console = false;  // standard input is typed, not a file or pipe
  bool service_session = false;   // no desktop anybody sees
  bool operator==(const ConsoleFacts&) const = default;
};
ConsoleFacts current_console_facts();

// Never in a service's session. Started without arguments (a double-click),
// always otherwise: the prompt is that run's own, and it ends by itself.
// With a command, only when the console is this run's alone (a shortcut, the
// Apps list, Explorer), its input is typed there and --quiet was not given: a
// run that shares its console with a terminal or a script, a run without a
// console, one whose input is redirected and a quiet run never wait.
bool ends_with_prompt(const std::vector<std::string>& args, const ConsoleFacts& facts);

}  // namespace vesko
