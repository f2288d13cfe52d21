#include "cli/closing_prompt.h"

#include <algorithm>

namespace vesko {

bool ends_with_prompt(const std::vector<std::string>& args, platform::ConsoleUse console) {
  if (args.empty()) return true;
  const bool quiet = std::find(args.begin() + 1, args.end(), "--quiet") != args.end();
  return console == platform::ConsoleUse::OnlyThisRun && !quiet;
}

}  // namespace vesko
