#include "powershell/powershell.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/path_text.h"
#include "test_support/scoped_env.h"
#include "test_support/temp_dir.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;

// A folder holding the recording double as powershell.exe, alone on PATH.
class PowerShellRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bytes = platform::read_file(VESKO_TEST_DOUBLE);
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(platform::write_file_shared(dir_.path() / "powershell.exe", *bytes));
  }
  std::string log() {
    auto bytes = platform::read_file(dir_.path() / "log.jsonl");
    return bytes ? std::string(bytes->begin(), bytes->end()) : "";
  }
  test_support::TempDir dir_;
  test_support::ScopedEnv path_{"PATH", platform::path_text(dir_.path())};
  test_support::ScopedEnv log_{"DOUBLE_LOG", platform::path_text(dir_.path() / "log.jsonl")};
};

TEST_F(PowerShellRunner, TurnsExitCodesAndOutputIntoResults) {
  struct Case {
    const char* stdout_text;
    const char* stderr_text;
    const char* exit_code;
    bool succeeds;
    std::string expected;  // the output text, or the rendered error
  } cases[] = {
      {"word\r\n", "", "0", true, "word"},
      {" \t\r\n ", "", "0", true, ""},
      {"out", "complaint\n", "0", true, "out"},  // standard error is dropped on success
      {"out", "word\n", "1", false, "PowerShell: word"},
      {"", "", "7", false, "PowerShell: "},
      {"", "  two lines\r\nof error \n", "255", false, "PowerShell: two lines\r\nof error"},
  };
  for (const Case& c : cases) {
    test_support::ScopedEnv out("DOUBLE_POWERSHELL_STDOUT", c.stdout_text);
    test_support::ScopedEnv err("DOUBLE_POWERSHELL_STDERR", c.stderr_text);
    test_support::ScopedEnv code("DOUBLE_POWERSHELL_EXIT", c.exit_code);
    auto result = run_powershell("Write-Output 1", {});
    ASSERT_EQ(result.has_value(), c.succeeds) << c.exit_code;
    EXPECT_EQ(result ? *result : result.error().render(), c.expected);
  }
}

TEST_F(PowerShellRunner, HandsOverTheScriptAndTheVariables) {
  const std::string value = "C:\\Users\\O'Brien \"Jo\" Ærø\\vesko";
  auto result = run_powershell("\n$x = $env:VESKO_DEST\n", {{"VESKO_DEST", value}, {"VESKO_KEY", "k"}});
  ASSERT_TRUE(result) << result.error().render();
  const std::string recorded = log();
  EXPECT_NE(
      recorded.find(R"("args": ["-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", "-"])"),
      std::string::npos)
      << recorded;
  // The script byte for byte, then the two line feeds that enter its last statement.
  EXPECT_NE(recorded.find(R"("stdin": "\u000a$x = $env:VESKO_DEST\u000a\u000a\u000a")"), std::string::npos) << recorded;
  EXPECT_NE(recorded.find(R"("VESKO_DEST": "C:\\Users\\O'Brien \"Jo\" Ærø\\vesko")"), std::string::npos) << recorded;
}

// PowerShell runs a statement typed at its prompt only once an empty line
// follows it; the runner's standard input is the script, unchanged, and two
// line feeds, whatever the script ends with.
TEST_F(PowerShellRunner, EntersEveryStatementWithTwoLineFeedsAfterTheScript) {
  const struct {
    const char* script;
    const char* recorded_stdin;
  } cases[] = {
      {"", R"("stdin": "\u000a\u000a")"},
      {"Remove-Item -Force $env:VESKO_KEY", R"("stdin": "Remove-Item -Force $env:VESKO_KEY\u000a\u000a")"},
      {"foreach ($p in @(1,\n  2)) {\n  $p\n}\n",
       R"("stdin": "foreach ($p in @(1,\u000a  2)) {\u000a  $p\u000a}\u000a\u000a\u000a")"},
      {"a\r\nb\r\n\n", R"("stdin": "a\u000d\u000ab\u000d\u000a\u000a\u000a\u000a")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    ASSERT_TRUE(platform::write_file_shared(dir_.path() / "log.jsonl", std::string_view()));
    ASSERT_TRUE(run_powershell(c.script, {}));
    EXPECT_NE(log().find(std::string(c.recorded_stdin) + ", "), std::string::npos) << log();
  }
}

TEST_F(PowerShellRunner, NeverRunsAPowerShellFromTheCurrentFolderOrARelativePathEntry) {
  // The double sits in the current folder and a relative PATH entry names it.
  const fs::path previous = fs::current_path();
  fs::current_path(dir_.path());
  test_support::ScopedEnv path("PATH", ".");
  auto result = run_powershell("", {});
  fs::current_path(previous);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().render(), "starting PowerShell: program not found");
  EXPECT_EQ(log(), "");
}

}  // namespace
}  // namespace vesko
