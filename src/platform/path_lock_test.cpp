#include "platform/path_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <set>
#include <vector>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "test_support/lock_probe.h"
#include "test_support/temp_dir.h"

namespace vesko::platform {
namespace {

// The test binary doubles as a holder in a process of its own: started with
// VESKO_TEST_LOCK_HOLDER naming a path, it takes that lock, writes the file
// named by VESKO_TEST_LOCK_HELD, waits for the end of its standard input and
// ends without letting go, as a crashed run would.
[[maybe_unused]] const bool holder_ran = [] {
  const auto path = env_path("VESKO_TEST_LOCK_HOLDER");
  const auto held = env_path("VESKO_TEST_LOCK_HELD");
  if (!path || !held) return false;
  auto lock = try_lock_path(*path);
  if (!lock || !*lock) std::_Exit(2);
  std::ofstream(*held) << "held";
  while (std::fgetc(stdin) != EOF) {
  }
  std::_Exit(0);
}();

using test_support::free_for_another;

std::set<std::filesystem::path> entries(const std::filesystem::path& folder) {
  auto listed = list_directory(folder);
  EXPECT_TRUE(listed) << listed.error().render();
  return listed ? std::set<std::filesystem::path>(listed->begin(), listed->end()) : std::set<std::filesystem::path>{};
}

TEST(PathLock, KeepsOutAnotherHolderUntilLetGoAndLeavesNothingBehind) {
  test_support::TempDir temp;
  const auto folder = temp.path() / "vesko";
  ASSERT_TRUE(platform::create_directories(folder));
  const auto before = entries(temp.path());
  {
    auto lock = try_lock_path(folder);
    ASSERT_TRUE(lock) << lock.error().render();
    ASSERT_TRUE(lock->has_value());
    EXPECT_FALSE(free_for_another(folder));
    EXPECT_TRUE(free_for_another(temp.path() / "other"));
    // Moved, it is still held, and held once.
    std::optional<PathLock> moved = std::move(*lock);
    lock->reset();
    EXPECT_FALSE(free_for_another(folder));
  }
  EXPECT_TRUE(free_for_another(folder));
  EXPECT_EQ(entries(temp.path()), before);
}

TEST(PathLock, OneFolderHoweverItIsWritten) {
  test_support::TempDir temp;
  const auto folder = temp.path() / "Programs" / "vesko";
  auto lock = try_lock_path(folder);
  ASSERT_TRUE(lock) << lock.error().render();
  ASSERT_TRUE(lock->has_value());
  std::vector<std::filesystem::path> spellings = {temp.path() / "Programs" / "vesko" / "",
                                                  temp.path() / "Programs" / "x" / ".." / "vesko",
                                                  temp.path() / "Programs" / "." / "vesko"};
  // Relative to the current folder, where there is a way (not across drives).
  if (auto relative = std::filesystem::relative(folder, std::filesystem::current_path()); !relative.empty())
    spellings.push_back(relative);
  for (const auto& spelling : spellings) EXPECT_FALSE(free_for_another(spelling)) << path_text(spelling);
  for (const auto& other :
       {temp.path() / "Programs", temp.path() / "Programs" / "vesko" / "bin", temp.path() / "Programs" / "vesko2"}) {
    EXPECT_TRUE(free_for_another(other)) << path_text(other);
  }
}

TEST(PathLock, TheSystemLetsGoWhenItsHolderEnds) {
  test_support::TempDir temp;
  const auto folder = temp.path() / "vesko";
  const auto held = temp.path() / "held";
  auto self = own_executable();
  ASSERT_TRUE(self) << self.error().render();
  auto holder = start_child({.program = *self,
                             .args = {},
                             .env = {{"VESKO_TEST_LOCK_HOLDER", path_text(folder)},
                                     {"VESKO_TEST_LOCK_HELD", path_text(held)}},
                             .in = Stream::Pipe,
                             .out = Stream::Null,
                             .err = Stream::Inherit});
  ASSERT_TRUE(holder) << holder.error().render();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (file_kind(held) != FileKind::File && std::chrono::steady_clock::now() < deadline)
    sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(file_kind(held), FileKind::File);
  EXPECT_FALSE(free_for_another(folder));

  holder->close_input();
  auto code = holder->wait();
  ASSERT_TRUE(code) << code.error().render();
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(free_for_another(folder));
  // Nothing of the lock outlives its holder, in the folder or beside it.
  EXPECT_EQ(entries(temp.path()), std::set<std::filesystem::path>{held});
}

}  // namespace
}  // namespace vesko::platform
