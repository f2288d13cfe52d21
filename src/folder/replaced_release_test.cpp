#include "folder/replaced_release.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "test_support/file_text.h"
#include "test_support/temp_dir.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::write_text;

// The replaced release goes only with the user's files out of it: a file
// the user added to the old `bin` lands in the new one before the set-aside
// folder is deleted.
TEST(ReplacedRelease, TheUsersFilesComeBackBeforeTheFolderGoes) {
  test_support::TempDir dir;
  const InstallLayout layout(dir / "vesko");
  ASSERT_TRUE(platform::create_directories(layout.bin_dir()));
  ASSERT_TRUE(platform::create_directories(layout.set_aside_dir() / "bin"));
  write_text(layout.set_aside_dir() / "bin" / "mine.cmd", "the user's");
  write_text(layout.set_aside_dir() / "vesko.exe", "the old release's");

  ASSERT_TRUE(remove_replaced_release(layout));
  EXPECT_FALSE(platform::name_in_use(layout.set_aside_dir()));
  EXPECT_EQ(read_text(layout.bin_dir() / "mine.cmd"), "the user's");
}

}  // namespace
}  // namespace vesko
