// A folder reached through a link and the same folder by its own path take
// one lock, before the folder exists as well as after.
#include "platform/path_lock.h"

#include <gtest/gtest.h>

#include <future>

#include "platform/files.h"
#include "platform/path_text.h"
#include "test_support/lock_probe.h"
#include "test_support/scoped_env.h"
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

// The lock's file lies in a folder only the user can write: the session's
// runtime folder where it is one, never a folder others can write to; it
// goes when the lock is let go of.
TEST(PathLockPosix, ItsFileLiesInAFolderOnlyTheUserCanWrite) {
  test_support::TempDir temp;
  const fs::path runtime = temp.path() / "runtime";
  ASSERT_TRUE(platform::create_directories(runtime));
  const auto files_in = [](const fs::path& folder) {
    auto entries = platform::list_directory(folder);
    return entries ? entries->size() : size_t{0};
  };
  for (const auto mode :
       {fs::perms::owner_all, fs::perms::owner_all | fs::perms::group_write | fs::perms::others_all}) {
    fs::permissions(runtime, mode);
    test_support::ScopedEnv env("XDG_RUNTIME_DIR", platform::path_text(runtime));
    const bool private_folder = mode == fs::perms::owner_all;
    {
      auto lock = try_lock_path(temp.path() / "vesko");
      ASSERT_TRUE(lock && lock->has_value());
      EXPECT_FALSE(free_for_another(temp.path() / "vesko"));
      EXPECT_EQ(files_in(runtime), private_folder ? 1u : 0u);
    }
    EXPECT_EQ(files_in(runtime), 0u);
    EXPECT_TRUE(free_for_another(temp.path() / "vesko"));
  }
}

}  // namespace
}  // namespace vesko::platform
