#include "uninstall/uninstall_command.h"

#include <gtest/gtest.h>

#include <system_error>

#include "folder/layout.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "test_support/scoped_env.h"
#include "test_support/temp_dir.h"

namespace vesko {
namespace {

// The folder-removal rules are judged before any step: a refused folder keeps
// its running copy, Path entries, shortcuts and Apps entry, and all its files.
TEST(Uninstall, JudgesTheFolderRemovalBeforeAnyStep) {
  test_support::TempDir dir;
  auto double_bytes = platform::read_file(VESKO_TEST_DOUBLE);
  ASSERT_TRUE(double_bytes);
  ASSERT_TRUE(platform::write_file_shared(dir.path() / "powershell.exe", *double_bytes));
  test_support::ScopedEnv path("PATH", platform::path_text(dir.path()));
  test_support::ScopedEnv log("DOUBLE_LOG", platform::path_text(dir.path() / "log.jsonl"));

  // Windows paths cannot hold a quote (the folder then stays missing), but
  // the variable's text can.
  const std::filesystem::path base = dir.path() / "say \"hi\"";
  test_support::ScopedEnv local_app_data("LOCALAPPDATA", platform::path_text(base));
  const InstallLayout layout(base / "Programs" / "vesko");
  std::error_code ignored;
  if (std::filesystem::create_directories(layout.root(), ignored)) {
    ASSERT_TRUE(platform::write_file_shared(layout.cli_exe(), *double_bytes));
  }

  const Status uninstalled = run_uninstall(Verbosity::Quiet);
  ASSERT_FALSE(uninstalled);
  EXPECT_EQ(uninstalled.error().render(),
            "refusing to remove a folder whose path contains a quote: " + platform::path_text(layout.root()));
  EXPECT_EQ(platform::file_kind(dir.path() / "log.jsonl"), platform::FileKind::Missing);  // nothing was started
  EXPECT_EQ(platform::file_kind(layout.pending_removal_dir()), platform::FileKind::Missing);
}

}  // namespace
}  // namespace vesko
