#include "cli/closing_prompt.h"

#include <algorithm>

namespace vesko {

ConsoleFacts current_console_facts() {
  return {platform::console_use(), platform::stdin_is_console(), platform::in_service_session()};
}

bool ends_with_prompt(const std::vector<std::string>& args, const ConsoleFacts& facts) {
  if (facts.service_session) return false;
  if (args.empty()) return true;
  const bool quiet = std::find(args.begin() + 1, args.end(), "--quiet") != args.end();
  return facts.console == platform::ConsoleUse::OnlyThisRun && facts.input_is_console && !quiet;
}

}  // namespace vesko
