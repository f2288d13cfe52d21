#include "folder/removal_aside.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "platform/files.h"
#include "platform/path_text.h"
#include "test_support/file_text.h"
#include "test_support/temp_dir.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;  // '/'-separated name -> contents

Files files_under(const fs::path& root) {
  Files files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != decltype(it)(); it.increment(ec))
    if (!it->is_directory()) files[fs::relative(it->path(), root).generic_string()] = test_support::read_text(*it);
  return files;
}

void write_files(const fs::path& root, const Files& files) {
  for (const auto& [name, contents] : files) {
    const fs::path path = root / platform::path_from_text(name);
    ASSERT_TRUE(platform::create_directories(path.parent_path()));
    test_support::write_text(path, contents);
  }
}

// Files a user keeps in the folder: no step touches them.
const Files USERS = {{"notes.txt", "mine"}, {"bin/my-script.cmd", "mine too"}};

// What an uninstall stopped at each of its stages leaves, and what the next
// install starts from: the release as it was before that uninstall (its
// files back from the aside folder, whole), the user's files, and no
// pending removal folder.
TEST(RemovalAside, AnInstallUndoesAnUninstallStoppedAtAnyStage) {
  const std::string aside(InstallLayout::REMOVAL_ASIDE_NAME), pending(InstallLayout::PENDING_REMOVAL_NAME);
  const struct {
    const char* stage;
    Files left;      // besides the user's files and the mark
    Files expected;  // after the settle, besides the same
  } cases[] = {
      {"nothing moved yet",
       {{"vesko.exe", "exe"}, {"python/runtime/py", "runtime"}},
       {{"vesko.exe", "exe"}, {"python/runtime/py", "runtime"}}},
      {"moving aside",
       {{"vesko.exe", "exe"}, {aside + "/python/runtime/py", "runtime"}, {aside + "/bin/vesko-search", "tool"}},
       {{"vesko.exe", "exe"}, {"python/runtime/py", "runtime"}, {"bin/vesko-search", "tool"}}},
      {"the installer's copy tried",
       {{aside + "/vesko.exe", "exe"}, {aside + "/vesko-setup.exe", "setup"}},
       {{"vesko.exe", "exe"}, {"vesko-setup.exe", "setup"}}},
      {"deleting what went aside",
       {{"vesko-setup.exe", "setup"}, {pending + "/" + aside + "-1/python/runtime/py", "runtime"}},
       {{"vesko-setup.exe", "setup"}}},
      {"the installer's copy parked", {{pending + "/vesko-setup.exe", "setup"}}, {}},
      {"a newer file at an aside file's name",
       {{"vesko.exe", "newer"}, {aside + "/vesko.exe", "exe"}, {aside + "/vesko.ico", "icon"}},
       {{"vesko.exe", "newer"}, {"vesko.ico", "icon"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stage);
    test_support::TempDir dir;
    const InstallLayout layout(dir.path() / "vesko");
    Files mark = {{std::string(InstallLayout::OWNERSHIP_MARK_NAME), "mark"}};
    write_files(layout.root(), USERS);
    write_files(layout.root(), mark);
    write_files(layout.root(), c.left);
    const Status settled = settle_interrupted_removal(layout);
    ASSERT_TRUE(settled) << settled.error().render();
    Files expected = c.expected;
    expected.insert(USERS.begin(), USERS.end());
    expected.insert(mark.begin(), mark.end());
    EXPECT_EQ(files_under(layout.root()), expected);
    EXPECT_EQ(platform::file_kind(layout.removal_aside_dir()), platform::FileKind::Missing);
    EXPECT_EQ(platform::file_kind(layout.pending_removal_dir()), platform::FileKind::Missing);
  }
}

TEST(RemovalAside, NothingToDoWhereNoFolderIs) {
  test_support::TempDir dir;
  const InstallLayout layout(dir.path() / "vesko");
  EXPECT_TRUE(settle_interrupted_removal(layout));
  EXPECT_EQ(platform::file_kind(layout.root()), platform::FileKind::Missing);
}

}  // namespace
}  // namespace vesko
