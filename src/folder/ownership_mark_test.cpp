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
  const std::vector<std::string> earlier_release{"vesko-setup.exe", "VERSION", "vesko.exe", "uv.exe", "wheels/a.whl"};
  enum class Mark { None, ForThisFolder, ForAnotherFolder, FromBeforeItNamedItsFolder };
  const struct {
    const char* what;
    std::vector<std::string> files;  // '/'-separated, under the folder
    bool make_folder;
    Mark mark;
    bool accepted;
  } cases[] = {
      {"missing", {}, false, Mark::None, true},
      {"empty", {}, true, Mark::None, true},
      {"the user's files", {"notes.txt", "project/main.c"}, true, Mark::None, false},
      {"an unrelated VERSION", {"VERSION", "vesko-setup.exe"}, true, Mark::None, false},
      {"an earlier release's files", earlier_release, true, Mark::None, true},
      {"marked, with files added", {"notes.txt", "bin/x"}, true, Mark::ForThisFolder, true},
      {"a mark copied from another folder", {"notes.txt"}, true, Mark::ForAnotherFolder, false},
      {"a mark from before, alone", {"notes.txt"}, true, Mark::FromBeforeItNamedItsFolder, false},
      {"a mark from before, with its release", earlier_release, true, Mark::FromBeforeItNamedItsFolder, true},
      {"a folder at the mark's name", {mark + "/x"}, true, Mark::None, false},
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
    if (c.mark == Mark::ForThisFolder) {
      ASSERT_TRUE(write_ownership_mark(layout));
    }
    if (c.mark == Mark::ForAnotherFolder) {
      const InstallLayout other(dir.path() / "Other");
      ASSERT_TRUE(write_ownership_mark(other));
      write_text(layout.ownership_mark(), test_support::read_text(other.ownership_mark()));
    }
    if (c.mark == Mark::FromBeforeItNamedItsFolder)
      write_text(layout.ownership_mark(), "This folder is vesko's install folder, made by vesko-setup.\n");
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

// The mark goes with the folder: into the pending removal folder at
// uninstall, and it is honoured there; a folder renamed away from where its
// mark was written is not the mark's folder any more, unless it is the
// default folder, which is vesko's by its name.
TEST(OwnershipMark, HonouredOnlyInTheFolderItWasWrittenFor) {
  test_support::TempDir dir;
  const InstallLayout layout(dir.path() / "Tools");
  ASSERT_TRUE(write_ownership_mark(layout, InstallMode::Portable));
  auto mark = read_ownership_mark(layout, std::nullopt);
  ASSERT_TRUE(mark);
  EXPECT_TRUE(mark->honoured);
  EXPECT_EQ(mark->mode, InstallMode::Portable);

  ASSERT_TRUE(platform::create_directories(layout.pending_removal_dir()));
  ASSERT_TRUE(platform::rename_file(layout.ownership_mark(),
                                    layout.pending_removal_dir() / InstallLayout::OWNERSHIP_MARK_NAME));
  EXPECT_TRUE(has_ownership_mark(layout));

  const InstallLayout moved(dir.path() / "Moved");
  ASSERT_TRUE(platform::rename_file(layout.root(), moved.root()));
  mark = read_ownership_mark(moved, std::nullopt);
  ASSERT_TRUE(mark);
  EXPECT_FALSE(mark->honoured);
  EXPECT_TRUE(has_ownership_mark(moved, moved.root()));

  // A full install's mark, and one from before the mode was written, are full.
  ASSERT_TRUE(write_ownership_mark(moved));
  EXPECT_EQ(read_ownership_mark(moved, std::nullopt)->mode, InstallMode::Full);
  write_text(moved.ownership_mark(), "This folder is vesko's install folder, made by vesko-setup.\n");
  EXPECT_EQ(read_ownership_mark(moved, moved.root())->mode, InstallMode::Full);
}

// A folder restored from a backup to its own path has a new file id; its
// mark names the same final path and is its own again.
TEST(OwnershipMark, HonouredInAFolderRestoredToItsPath) {
  test_support::TempDir dir;
  const InstallLayout layout(dir.path() / "Tools");
  ASSERT_TRUE(write_ownership_mark(layout, InstallMode::Portable));
  const auto before = platform::file_identity(layout.root());
  std::error_code failed;
  std::filesystem::copy(layout.root(), dir.path() / "Backup", std::filesystem::copy_options::recursive, failed);
  ASSERT_FALSE(failed);
  ASSERT_TRUE(platform::remove_tree(layout.root()));
  ASSERT_TRUE(platform::rename_file(dir.path() / "Backup", layout.root()));
  ASSERT_NE(platform::file_identity(layout.root()), before);
  const auto mark = read_ownership_mark(layout, std::nullopt);
  ASSERT_TRUE(mark);
  EXPECT_TRUE(mark->honoured);
  EXPECT_EQ(mark->mode, InstallMode::Portable);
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
