#include "folder/busy_retry.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "test_support/file_text.h"
#include "test_support/scoped_env.h"
#include "test_support/temp_dir.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;
using platform::path_text;

struct RetryCase {
  const char* name;
  std::vector<bool> busy_then_other;  // per attempt: true busy, false another error; success after the list
  bool always_busy;
  int expected_attempts;
  bool succeeds;
};

SetupError busy_error() {
  // The code that this platform reports for a file held by another process.
  auto probe = SetupError::from_cause(OsError{32, "busy"});
  return platform::is_busy(probe) ? probe : SetupError::from_cause(OsError{26, "Text file busy"});
}

TEST(WriteWithRetry, RetriesOnlyWhileBusyAndGivesUpAfterTenAttempts) {
  const RetryCase cases[] = {
      {"succeeds at once", {}, false, 1, true},
      {"busy twice then written", {true, true}, false, 3, true},
      {"stays busy", {}, true, WRITE_ATTEMPTS, false},
      {"other error fails at once", {false}, false, 1, false},
      {"busy then other error", {true, false}, false, 2, false},
  };
  for (const RetryCase& c : cases) {
    int attempts = 0, pauses = 0;
    auto attempt = [&]() -> Status {
      const size_t i = static_cast<size_t>(attempts++);
      if (c.always_busy || (i < c.busy_then_other.size() && c.busy_then_other[i])) return std::unexpected(busy_error());
      if (i < c.busy_then_other.size()) return std::unexpected(SetupError::from_cause(OsError{5, "denied"}));
      return {};
    };
    auto pause = [&](std::chrono::milliseconds d) {
      EXPECT_EQ(d, WRITE_RETRY_DELAY);
      ++pauses;
    };
    const fs::path target = fs::path("dir") / "file.exe";
    Status outcome = retry_while_busy(target, attempt, pause);
    EXPECT_EQ(attempts, c.expected_attempts) << c.name;
    EXPECT_EQ(pauses, c.expected_attempts - 1) << c.name;
    EXPECT_EQ(outcome.has_value(), c.succeeds) << c.name;
    if (!outcome) {
      // The hint about a running vesko only where the last attempt met a busy file.
      const std::string prefix = "writing " + path_text(target) + (c.always_busy ? " (is vesko still running?)" : "");
      EXPECT_TRUE(outcome.error().render().starts_with(prefix + ": ")) << c.name << ": " << outcome.error().render();
    }
  }
}

TEST(WritingError, NamesThePathAndHintsOnlyAtABusyFile) {
  const fs::path target = fs::path("dir") / "vesko.exe";
  const struct {
    const char* what;
    SetupError cause;
    std::string error;
  } cases[] = {
      {"a full disk", SetupError::from_cause(OsError{28, "disk full"}),
       "writing " + path_text(target) + ": disk full (os error 28)"},
      {"a busy file", busy_error(),
       "writing " + path_text(target) + " (is vesko still running?): " + busy_error().render()},
  };
  for (const auto& c : cases) EXPECT_EQ(writing_error(target, c.cause).render(), c.error) << c.what;
}

// A running program's file is held by the system: the write waits until the
// program has ended. Proven with a real child on both targets.
// Runs a copy of the test double as `program` for `milliseconds`: its file is
// busy while it runs.
std::optional<platform::Child> run_for(const fs::path& program, const char* milliseconds) {
  auto double_bytes = platform::read_file(VESKO_TEST_DOUBLE);
  if (!double_bytes || !platform::write_file_shared(program, *double_bytes)) return std::nullopt;
  test_support::ScopedEnv sleep("DOUBLE_VESKO_SLEEP_MS", milliseconds);
  auto child = platform::start_child({.program = program, .args = {}, .env = {}});
  if (!child) return std::nullopt;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return std::move(*child);
}

// Runs a copy of the test double as `program` until the file `gate` exists:
// the test decides when the program lets go, however busy the machine.
std::optional<platform::Child> run_until(const fs::path& program, const fs::path& gate) {
  auto double_bytes = platform::read_file(VESKO_TEST_DOUBLE);
  if (!double_bytes || !platform::write_file_shared(program, *double_bytes)) return std::nullopt;
  test_support::ScopedEnv wait("DOUBLE_VESKO_WAIT_FOR_FILE", path_text(gate));
  auto child = platform::start_child({.program = program, .args = {}, .env = {}});
  if (!child) return std::nullopt;
  return std::move(*child);
}

// A pause of the retry that, the first time, lets the program end and waits
// for it: every attempt before it meets the running program, every one after
// it a file no one holds.
struct EndingTheProgram {
  platform::Child& child;
  fs::path gate;
  bool ended = false;
  void operator()(std::chrono::milliseconds) {
    if (ended) return;
    test_support::write_text(gate, "go");
    ASSERT_TRUE(child.wait());
    ended = true;
  }
};

TEST(WriteWithRetry, WaitsForARunningProgramToLetGoOfItsFile) {
  test_support::TempDir dir;
  const fs::path program = dir.path() / "vesko.exe";
  auto child = run_until(program, dir.path() / "gate");
  ASSERT_TRUE(child);

  int attempts = 0;
  auto counting = [&] {
    ++attempts;
    return platform::write_file_shared(program, std::string_view("new"));
  };
  EndingTheProgram pause{*child, dir.path() / "gate"};
  Status outcome = retry_while_busy(program, counting, std::ref(pause));
  EXPECT_TRUE(outcome) << outcome.error().render();
  EXPECT_TRUE(pause.ended);
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(test_support::read_text(program), "new");
}

// Moving a staged file onto a running program's file is judged the way a
// write is: busy while it runs (Windows), then done.
TEST(ReplaceFile, OntoARunningProgramIsBusyUntilItEnds) {
  test_support::TempDir dir;
  const fs::path program = dir.path() / "vesko.exe";
  const fs::path staged = dir.path() / "staged";
  test_support::write_text(staged, "new");
  auto child = run_until(program, dir.path() / "gate");
  ASSERT_TRUE(child);

  EndingTheProgram pause{*child, dir.path() / "gate"};
  Status outcome = retry_while_busy(
      program, [&] { return platform::replace_file(staged, program); }, std::ref(pause));
  EXPECT_TRUE(outcome) << outcome.error().render();
  EXPECT_EQ(test_support::read_text(program), "new");
  pause(std::chrono::milliseconds(0));  // POSIX renames onto a running program without a wait
}

TEST(WriteWithRetry, NamesTheFullPathWhenTheProgramStaysBusy) {
  test_support::TempDir dir;
  const fs::path program = dir.path() / "vesko.exe";
  auto child = run_for(program, "6000");
  ASSERT_TRUE(child);

  Status outcome = write_with_retry(program, std::string_view("new"));
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(platform::is_busy(outcome.error()));
  EXPECT_TRUE(outcome.error().render().starts_with("writing " + path_text(program) + " (is vesko still running?): "))
      << outcome.error().render();
  ASSERT_TRUE(child->wait());
}

}  // namespace
}  // namespace vesko
