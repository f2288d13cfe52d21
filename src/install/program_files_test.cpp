#include "install/program_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "platform/files.h"
#include "platform/process.h"
#include "test_support/scoped_env.h"
#include "platform/path_text.h"
#include "test_support/temp_dir.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;
using platform::path_text;

PayloadEntry entry(std::string name, std::string contents) {
  return {std::move(name), ByteBuffer(contents.begin(), contents.end())};
}

std::string contents_of(const fs::path& path) {
  auto bytes = platform::read_file(path);
  return bytes ? std::string(bytes->begin(), bytes->end()) : "<unreadable>";
}

TEST(ExtractPayload, WritesEntriesInOrderWithTheirFoldersAndClearsWheels) {
  test_support::TempDir dir;
  const fs::path root = dir.path() / "nested" / "vesko";
  ASSERT_TRUE(platform::create_directories(root / "wheels"));
  ASSERT_TRUE(platform::write_file_shared(root / "wheels" / "old.whl", std::string_view("old")));
  ASSERT_TRUE(platform::write_file_shared(root / "kept.txt", std::string_view("kept")));

  Payload payload{{entry("vesko.exe", "one"), entry("a/b/c.txt", "deep"), entry("dup", "first"),
                   entry("dup", "second"), entry("empty", "")}};
  ASSERT_TRUE(extract_payload(payload, root));

  EXPECT_EQ(contents_of(root / "vesko.exe"), "one");
  EXPECT_EQ(contents_of(root / "a" / "b" / "c.txt"), "deep");
  EXPECT_EQ(contents_of(root / "dup"), "second");
  EXPECT_EQ(contents_of(root / "empty"), "");
  EXPECT_EQ(contents_of(root / "kept.txt"), "kept");  // files the payload does not name stay
  EXPECT_EQ(platform::file_kind(root / "wheels"), platform::FileKind::Missing);  // removed even with no wheels
}

TEST(ExtractPayload, WheelsAsAPlainFileIsLeftAndTheFirstWheelFails) {
  test_support::TempDir dir;
  ASSERT_TRUE(platform::write_file_shared(dir.path() / "wheels", std::string_view("not a folder")));
  Payload payload{{entry("vesko.exe", "one"), entry("wheels/x.whl", "w"), entry("z", "never")}};
  auto outcome = extract_payload(payload, dir.path());
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().os_code().has_value()) << outcome.error().render();  // the system error alone
  EXPECT_EQ(contents_of(dir.path() / "wheels"), "not a folder");
  EXPECT_EQ(contents_of(dir.path() / "vesko.exe"), "one");
  EXPECT_EQ(platform::file_kind(dir.path() / "z"), platform::FileKind::Missing);
}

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
    auto attempt = [&](const fs::path&, std::span<const char>) -> Status {
      const size_t i = static_cast<size_t>(attempts++);
      if (c.always_busy || (i < c.busy_then_other.size() && c.busy_then_other[i]))
        return std::unexpected(busy_error());
      if (i < c.busy_then_other.size()) return std::unexpected(SetupError::from_cause(OsError{5, "denied"}));
      return {};
    };
    auto pause = [&](std::chrono::milliseconds d) {
      EXPECT_EQ(d, WRITE_RETRY_DELAY);
      ++pauses;
    };
    const fs::path target = fs::path("dir") / "file.exe";
    Status outcome = write_with_retry(target, std::string_view("x"), attempt, pause);
    EXPECT_EQ(attempts, c.expected_attempts) << c.name;
    EXPECT_EQ(pauses, c.expected_attempts - 1) << c.name;
    EXPECT_EQ(outcome.has_value(), c.succeeds) << c.name;
    if (!outcome) {
      EXPECT_TRUE(outcome.error().render().starts_with("writing " + path_text(target) + " (is vesko still running?): "))
          << c.name << ": " << outcome.error().render();
    }
  }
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

TEST(WriteWithRetry, WaitsForARunningProgramToLetGoOfItsFile) {
  test_support::TempDir dir;
  const fs::path program = dir.path() / "vesko.exe";
  auto child = run_for(program, "1000");
  ASSERT_TRUE(child);

  int attempts = 0;
  auto counting = [&](const fs::path& p, std::span<const char> b) {
    ++attempts;
    return platform::write_file_shared(p, b);
  };
  Status outcome = write_with_retry(program, std::string_view("new"), counting, platform::sleep_for);
  EXPECT_TRUE(outcome) << outcome.error().render();
  EXPECT_GT(attempts, 1);
  EXPECT_EQ(contents_of(program), "new");
  ASSERT_TRUE(child->wait());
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
