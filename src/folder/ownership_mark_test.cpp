#include "folder/ownership_mark.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/path_text.h"
#include "test_support/file_text.h"
#include "test_support/temp_dir.h"

namespace vesko {
namespace {

using test_support::write_text;

// What a folder chosen with --dest holds decides whether an install may
// write into it: only a new, empty or vesko-marked folder.
TEST(OwnershipMark, OnlyANewEmptyOrMarkedFolderIsInstalledInto) {
  const std::string mark(InstallLayout::OWNERSHIP_MARK_NAME), pending(InstallLayout::PENDING_REMOVAL_NAME);
  const struct {
    const char* what;
    std::vector<std::string> files;  // '/'-separated, under the folder
    bool make_folder;
    bool accepted;
  } cases[] = {
      {"missing", {}, false, true},
      {"empty", {}, true, true},
      {"the user's files", {"notes.txt", "project/main.c"}, true, false},
      {"an unrelated VERSION", {"VERSION", "vesko-setup.exe"}, true, false},
      {"marked, with files added", {mark, "notes.txt", "bin/x"}, true, true},
      {"marked, its removal pending", {pending + "/" + mark}, true, true},
      {"a folder at the mark's name", {mark + "/x"}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::TempDir dir;
    const InstallLayout layout(dir.path() / "Tools");
    if (c.make_folder) {
      ASSERT_TRUE(platform::create_directories(layout.root()));
    }
    for (const std::string& name : c.files) {
      const std::filesystem::path path = layout.root() / platform::path_from_text(name);
      ASSERT_TRUE(platform::create_directories(path.parent_path()));
      write_text(path, "x");
    }
    const Status checked = check_may_install_into(layout);
    if (c.accepted) {
      EXPECT_TRUE(checked) << checked.error().render();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().render(),
                platform::path_text(layout.root()) +
                    " holds files that are not vesko's; choose an empty or new folder to install vesko into");
    }
  }
}

TEST(OwnershipMark, WrittenIntoANewFolderAndOverALinkWithoutWritingThroughIt) {
  test_support::TempDir dir;
  const InstallLayout layout(dir.path() / "a" / "Tools");
  ASSERT_TRUE(write_ownership_mark(layout));
  EXPECT_TRUE(has_ownership_mark(layout));
  EXPECT_NE(test_support::read_text(layout.ownership_mark()).find("vesko"), std::string::npos);

  write_text(dir.path() / "elsewhere.txt", "keep");
  std::error_code no_links;  // a system without links has nothing to test here
  ASSERT_TRUE(platform::remove_file(layout.ownership_mark()));
  std::filesystem::create_symlink(dir.path() / "elsewhere.txt", layout.ownership_mark(), no_links);
  ASSERT_TRUE(write_ownership_mark(layout));
  EXPECT_EQ(test_support::read_text(dir.path() / "elsewhere.txt"), "keep");
  EXPECT_TRUE(has_ownership_mark(layout));
}

}  // namespace
}  // namespace vesko
