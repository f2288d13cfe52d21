// A folder reached through a link and the same folder by its own path take
// one lock, before the folder exists as well as after.
#include "platform/path_lock.h"

#include <gtest/gtest.h>

#include <future>

#include "platform/files.h"
#include "platform/path_text.h"
#include "test_support/lock_probe.h"
#include "test_support/temp_dir.h"

namespace vesko::platform {
namespace {

namespace fs = std::filesystem;

using test_support::free_for_another;

TEST(PathLockPosix, ALinkAndWhatItNamesShareOneLock) {
  test_support::TempDir temp;
  const fs::path real = temp.path() / "real";
  ASSERT_TRUE(platform::create_directories(real / "Programs"));
  fs::create_directory_symlink(real, temp.path() / "linked");
  const fs::path via_link = temp.path() / "linked" / "Programs" / "vesko";
  const fs::path direct = real / "Programs" / "vesko";
  const struct {
    const char* what;
    fs::path locked;
    fs::path other;
    bool make_folder;
  } cases[] = {
      {"a folder not made yet, through a linked parent", via_link, direct, false},
      {"the same, locked by its own path", direct, via_link, false},
      {"an existing folder, through a linked parent", via_link, direct, true},
      {"an existing folder and a link to it", temp.path() / "vesko-link", direct, true},
  };
  for (const auto& c : cases) {
    if (c.make_folder) {
      ASSERT_TRUE(platform::create_directories(direct)) << c.what;
      std::error_code ignored;
      fs::create_directory_symlink(direct, temp.path() / "vesko-link", ignored);
    }
    auto lock = try_lock_path(c.locked);
    ASSERT_TRUE(lock) << c.what << ": " << lock.error().render();
    ASSERT_TRUE(lock->has_value()) << c.what;
    EXPECT_FALSE(free_for_another(c.other)) << c.what;
    EXPECT_TRUE(free_for_another(temp.path() / "linked" / "Programs" / "other")) << c.what;
  }
}

}  // namespace
}  // namespace vesko::platform
