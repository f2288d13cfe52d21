#include "cli/closing_prompt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "platform/output.h"

namespace vesko {
namespace {

using platform::ConsoleUse;

TEST(ClosingPrompt, OnlyATypedWindowOfThisRunAloneWaitsAndNeverAQuietRunOrAService) {
  constexpr ConsoleFacts own{ConsoleUse::OnlyThisRun, true, false};
  constexpr ConsoleFacts own_redirected{ConsoleUse::OnlyThisRun, false, false};
  constexpr ConsoleFacts shared{ConsoleUse::Shared, true, false};
  constexpr ConsoleFacts none{ConsoleUse::None, false, false};
  constexpr ConsoleFacts service{ConsoleUse::OnlyThisRun, true, true};
  const struct {
    std::vector<std::string> args;
    ConsoleFacts facts;
    bool waits;
  } cases[] = {
      // A double-click: the prompt whatever the console, except in a service.
      {{}, own, true},
      {{}, own_redirected, true},
      {{}, shared, true},
      {{}, none, true},
      {{}, service, false},
      // The "Update vesko" shortcut and the Apps entry's uninstall.
      {{"update"}, own, true},
      {{"uninstall"}, own, true},
      {{"help"}, own, true},
      {{"uninstall", "--quiet"}, own, false},
      {{"install", "--dest", "x", "--quiet"}, own, false},
      // A window of its own whose input is a file or a pipe: nobody types.
      {{"update"}, own_redirected, false},
      {{"help"}, own_redirected, false},
      // A scheduled task in a service's session.
      {{"update"}, service, false},
      // A terminal, a script, or no console at all.
      {{"update"}, shared, false},
      {{"uninstall"}, none, false},
      {{"install", "--quiet"}, shared, false},
      // The command word itself is not an option.
      {{"--quiet"}, own, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((c.args.empty() ? "(none)" : c.args[0] + " " + std::to_string(c.args.size())) + " console " +
                 std::to_string(static_cast<int>(c.facts.console)) + " typed " +
                 std::to_string(c.facts.input_is_console) + " service " + std::to_string(c.facts.service_session));
    EXPECT_EQ(ends_with_prompt(c.args, c.facts), c.waits);
  }
}

TEST(ClosingPrompt, TheWaitEndsByItselfWhenNoLineComes) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto reader_ended = std::make_shared<std::atomic<bool>>(false);
  // A reader that never gets its line until the test lets it go.
  EXPECT_FALSE(wait_for_line(
      [released, reader_ended] {
        released.wait();
        *reader_ended = true;
      },
      std::chrono::milliseconds(50)));
  release.set_value();
  // A line that comes in time ends the wait at once, well within its limit.
  EXPECT_TRUE(wait_for_line([] {}, std::chrono::hours(1)));
  for (int i = 0; i < 1000 && !*reader_ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(*reader_ended);
}

TEST(ClosingPrompt, ThisTestRunIsNoService) { EXPECT_FALSE(platform::in_service_session()); }

}  // namespace
}  // namespace vesko
