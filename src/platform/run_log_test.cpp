#include "platform/run_log.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/files.h"
#include "test_support/file_text.h"
#include "test_support/temp_dir.h"

namespace vesko::platform {
namespace {

using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

std::optional<std::string> text_if_present(const std::filesystem::path& path) {
  if (!std::filesystem::exists(path)) return std::nullopt;
  return read_text(path);
}

TEST(RunLog, IsSetAsideOnceItReachesTheLimit) {
  const struct {
    const char* name;
    std::optional<std::string> log, older;
    std::optional<std::string> log_after, older_after;
  } cases[] = {
      {"no log yet", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"one byte short", "123456789", "old", "123456789", "old"},
      {"at the limit", "1234567890", std::nullopt, std::nullopt, "1234567890"},
      {"past it, replacing the older", "1234567890ab", "old", std::nullopt, "1234567890ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.log) write_text(dir / RUN_LOG_NAME, *c.log);
    if (c.older) write_text(dir / OLDER_RUN_LOG_NAME, *c.older);
    rotate_run_log(dir.path(), 10);
    EXPECT_EQ(text_if_present(dir / RUN_LOG_NAME), c.log_after);
    EXPECT_EQ(text_if_present(dir / OLDER_RUN_LOG_NAME), c.older_after);
  }
}

TEST(RunLog, AFolderAtTheLogsNameStaysWhereItIs) {
  TempDir dir;
  std::filesystem::create_directory(dir / RUN_LOG_NAME);
  write_text(dir / RUN_LOG_NAME / "inside", std::string(20, 'x'));
  rotate_run_log(dir.path(), 10);
  EXPECT_EQ(read_text(dir / RUN_LOG_NAME / "inside"), std::string(20, 'x'));
  EXPECT_FALSE(std::filesystem::exists(dir / OLDER_RUN_LOG_NAME));
}

std::string hide_secret(std::string_view text) {
  std::string hidden(text);
  for (std::size_t at; (at = hidden.find("secret")) != std::string::npos;) hidden.replace(at, 6, "***");
  return hidden;
}

TEST(RunLog, AppendsTheRunsLinesThroughItsFilterAfterRotating) {
  TempDir dir;
  const std::string full(RUN_LOG_ROTATE_SIZE, 'x');
  write_text(dir / RUN_LOG_NAME, full);
  start_run_log(dir.path(), hide_secret, "header secret");
  log_run_line("step one\nstep secret\n");
  log_run_line("");
  end_run_log();
  log_run_line("after the end");
  EXPECT_EQ(read_text(dir / RUN_LOG_NAME), "header ***\n  step one\n  step ***\n");
  EXPECT_EQ(read_text(dir / OLDER_RUN_LOG_NAME), full);

  // A second run appends below the first.
  start_run_log(dir.path(), hide_secret, "second");
  log_run_line("its step");
  end_run_log();
  EXPECT_EQ(read_text(dir / RUN_LOG_NAME), "header ***\n  step one\n  step ***\nsecond\n  its step\n");
}

TEST(RunLog, AFolderThatCannotBeWrittenIsPassedOverSilently) {
  TempDir dir;
  const std::filesystem::path missing = dir / "missing";
  start_run_log(missing, hide_secret, "header");
  log_run_line("a step");
  end_run_log();
  EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
}  // namespace vesko::platform
