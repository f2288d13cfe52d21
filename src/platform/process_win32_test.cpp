// What only the Windows process services do; what every system promises is
// in process_test.cpp.
#include "platform/process.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/windows_support.h"
#include "test_support/file_text.h"
#include "test_support/scoped_env.h"
#include "test_support/temp_dir.h"
#include "test_support/test_child.h"

namespace vesko::platform {
namespace {

using test_support::NativeValue;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::test_child;
using test_support::write_text;

// Starts real children and searches a real PATH, judging the first by captured output or exit code
// and the second by the path returned.
std::string text_of(const std::vector<char>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(StartChild, EnvironmentOverridesIgnoreTheCaseOfNames) {
  ScopedEnv inherited("VESKO_TEST_VAR", "inherited");
  ChildSpec spec = test_child({"env"});
  spec.env.push_back({"vesko_test_var", "first"});
  // Each override first erases entries whose name matches without regard to case, so this one
  // replaces both the inherited variable and "first", and the child sees only this spelling and
  // value.
  spec.env.push_back({"Vesko_Test_Var", "set \"on\" top \xC3\xA4"});
  spec.out = Stream::Pipe;
  auto started = start_child(spec);
  ASSERT_TRUE(started.has_value()) << started.error().render();
  auto captured = started->read_outputs();
  ASSERT_TRUE(captured.has_value());
  EXPECT_EQ(text_of(captured->out), "Vesko_Test_Var=set \"on\" top \xC3\xA4\n");
}

TEST(StartChild, ExitCodesAre32BitsWide) {
  // The child is given 3221225477, which does not fit a signed int; wait() casts the DWORD, so the
  // same bits come back as -1073741819.
  EXPECT_EQ(run_child(test_child({"exit", std::to_string(0xC0000005u)})), static_cast<int>(0xC0000005u));
}

TEST(FindProgramOnPath, QuotedEntriesAndTheSystemsOwnPrograms) {
  TempDir dir;
  ASSERT_TRUE(platform::create_directories(dir / L"quoted").has_value());
  write_text(dir / L"quoted\\tool.exe", "x");
  {
    // The search strips the quotes before it asks whether an entry is absolute; left on, they
    // would get this folder skipped. The scope ends before cmd.exe is looked up, which needs the
    // usual PATH.
    ScopedEnv path("PATH", NativeValue{L"\"" + (dir / L"quoted").native() + L"\""});
    auto found = find_program_on_path("tool.exe");
    ASSERT_TRUE(found.has_value()) << found.error().render();
    EXPECT_EQ(file_kind(*found), FileKind::File);
    EXPECT_EQ(found->parent_path().filename(), L"quoted");
  }
  // The system's own command interpreter is found on the usual PATH.
  auto cmd = find_program_on_path("cmd.exe");
  ASSERT_TRUE(cmd.has_value()) << cmd.error().render();
  EXPECT_TRUE(cmd->is_absolute());
}

}  // namespace
}  // namespace vesko::platform
