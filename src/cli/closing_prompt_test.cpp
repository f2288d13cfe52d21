#include "cli/closing_prompt.h"

#include <gtest/gtest.h>

namespace vesko {
namespace {

using platform::ConsoleUse;

TEST(ClosingPrompt, OnlyAWindowOfThisRunAloneWaitsAndNeverAQuietRun) {
  const struct {
    std::vector<std::string> args;
    ConsoleUse console;
    bool waits;
  } cases[] = {
      // A double-click: the prompt as always, whatever the console.
      {{}, ConsoleUse::OnlyThisRun, true},
      {{}, ConsoleUse::Shared, true},
      {{}, ConsoleUse::None, true},
      // The "Update vesko" shortcut and the Apps entry's uninstall.
      {{"update"}, ConsoleUse::OnlyThisRun, true},
      {{"uninstall"}, ConsoleUse::OnlyThisRun, true},
      {{"help"}, ConsoleUse::OnlyThisRun, true},
      {{"uninstall", "--quiet"}, ConsoleUse::OnlyThisRun, false},
      {{"install", "--dest", "x", "--quiet"}, ConsoleUse::OnlyThisRun, false},
      // A terminal, a script, or no console at all.
      {{"update"}, ConsoleUse::Shared, false},
      {{"uninstall"}, ConsoleUse::None, false},
      {{"install", "--quiet"}, ConsoleUse::Shared, false},
      // The command word itself is not an option.
      {{"--quiet"}, ConsoleUse::OnlyThisRun, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0] + " " + std::to_string(c.args.size()));
    EXPECT_EQ(ends_with_prompt(c.args, c.console), c.waits);
  }
}

}  // namespace
}  // namespace vesko
