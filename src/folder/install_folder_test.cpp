#include "folder/install_folder.h"

#include <gtest/gtest.h>

#include "folder/ownership_mark.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "test_support/file_text.h"
#include "test_support/temp_dir.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;

// A default folder and a --dest folder side by side, each with or without
// a mark, and the paths a running program may have.
class InstallFolderTest : public ::testing::Test {
 protected:
  fs::path default_root() const { return dir_ / "Programs" / "vesko"; }
  fs::path chosen() const { return dir_ / "Tools"; }
  FolderInputs running(std::optional<fs::path> program) const { return {std::move(program), default_root()}; }
  void mark(const fs::path& root, InstallMode mode = InstallMode::Full) {
    ASSERT_TRUE(write_ownership_mark(InstallLayout(root), mode));
  }

  test_support::TempDir dir_;
};

TEST_F(InstallFolderTest, UpdateAndUninstallActOnTheFolderWhoseOwnMarkedCopyRuns) {
  mark(chosen(), InstallMode::Portable);
  const fs::path own = chosen() / "vesko-setup.exe";
  const struct {
    const char* what;
    std::optional<fs::path> program;
    fs::path root;
    bool own_copy;
    InstallMode mode;
  } cases[] = {
      {"the folder's own copy", own, chosen(), true, InstallMode::Portable},
      {"its name in other letters", chosen() / "VESKO-SETUP.EXE", chosen(), true, InstallMode::Portable},
      {"a renamed copy beside the mark", chosen() / "vesko-setup (1).exe", default_root(), false, InstallMode::Full},
      {"a copy in an unmarked folder", dir_ / "Downloads" / "vesko-setup.exe", default_root(), false,
       InstallMode::Full},
      {"a program that cannot find itself", std::nullopt, default_root(), false, InstallMode::Full},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto folder = InstallFolder::of_running_copy(running(c.program));
    ASSERT_TRUE(folder) << folder.error().render();
    EXPECT_EQ(folder->root(), c.root);
    EXPECT_EQ(folder->is_own_copy(), c.own_copy);
    EXPECT_EQ(folder->mode(), c.mode);
  }

  // The default folder's own mark gives its mode.
  mark(default_root(), InstallMode::Portable);
  auto folder = InstallFolder::of_running_copy(running(std::nullopt));
  ASSERT_TRUE(folder) << folder.error().render();
  EXPECT_EQ(folder->mode(), InstallMode::Portable);

  FolderInputs unset{std::nullopt, std::unexpected(SetupError::msg("LOCALAPPDATA is not set"))};
  auto refused = InstallFolder::of_running_copy(unset);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().render(), "LOCALAPPDATA is not set");
  // The folder's own copy needs no default folder.
  unset.running_program = own;
  EXPECT_TRUE(InstallFolder::of_running_copy(unset));
}

TEST_F(InstallFolderTest, ACopyBesideAMarkForAnotherFolderOrParkedForRemovalRefusesToAct) {
  const fs::path other = dir_ / "Other";
  mark(other);
  ASSERT_TRUE(platform::create_directories(chosen()));
  ASSERT_TRUE(platform::rename_file(InstallLayout(other).ownership_mark(), InstallLayout(chosen()).ownership_mark()));
  auto copied = InstallFolder::of_running_copy(running(chosen() / "vesko-setup.exe"));
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().render(),
            "the vesko-folder.txt in " + platform::path_text(chosen()) +
                " was written for another folder; this vesko-setup does not act on that folder");

  // The uninstall parks the copy and the mark in its pending folder until
  // the delayed step deletes them.
  const InstallLayout layout(dir_ / "Parked");
  mark(layout.root());
  ASSERT_TRUE(platform::create_directories(layout.pending_removal_dir()));
  ASSERT_TRUE(platform::rename_file(layout.ownership_mark(),
                                    layout.pending_removal_dir() / InstallLayout::OWNERSHIP_MARK_NAME));
  auto parked = InstallFolder::of_running_copy(running(layout.pending_removal_dir() / "vesko-setup.exe"));
  ASSERT_FALSE(parked);
  EXPECT_EQ(parked.error().render(), "this copy is being removed");
}

TEST_F(InstallFolderTest, AnInstallGoesWhereItIsToldWhenTheFolderPassesTheRules) {
  // --dest, else the default folder; a portable copy stays one when its own
  // copy installs over it, whatever starts it otherwise.
  mark(chosen(), InstallMode::Portable);
  const fs::path own = chosen() / "vesko-setup.exe";
  const struct {
    const char* what;
    std::optional<fs::path> dest;
    InstallMode requested;
    std::optional<fs::path> program;
    fs::path root;
    InstallMode mode;
  } cases[] = {
      {"the default folder", std::nullopt, InstallMode::Full, std::nullopt, default_root(), InstallMode::Full},
      {"--dest", chosen(), InstallMode::Full, std::nullopt, chosen(), InstallMode::Full},
      {"--dest by its own copy", chosen(), InstallMode::Full, own, chosen(), InstallMode::Portable},
      {"--dest by another copy", chosen(), InstallMode::Full, dir_ / "vesko-setup.exe", chosen(), InstallMode::Full},
      {"--portable", dir_ / "New", InstallMode::Portable, std::nullopt, dir_ / "New", InstallMode::Portable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto folder = InstallFolder::for_install(c.dest, c.requested, running(c.program));
    ASSERT_TRUE(folder) << folder.error().render();
    EXPECT_EQ(folder->root(), c.root);
    EXPECT_EQ(folder->mode(), c.mode);
    EXPECT_FALSE(folder->is_own_copy());
  }

  // Refused before anything is written.
  ASSERT_TRUE(platform::create_directories(dir_ / "Project"));
  test_support::write_text(dir_ / "Project" / "main.c", "int main;");
  const std::string deep(120, 'd');
  const struct {
    const char* what;
    std::optional<fs::path> dest;
    FolderInputs inputs;
    std::string error_start;
  } refusals[] = {
      {"a folder of the user's", dir_ / "Project", running(std::nullopt),
       platform::path_text(dir_ / "Project") + " holds files that are not vesko's"},
      {"a --dest too deep", dir_ / deep, running(std::nullopt), "the install folder's path is too long"},
      {"a default folder too deep", std::nullopt, FolderInputs{std::nullopt, dir_ / deep},
       "the default install folder's path is too long: " + platform::path_text(dir_ / deep)},
      {"a name the uninstall could not remove", dir_ / "100%", running(std::nullopt),
       "vesko cannot be installed where its uninstall could not remove it"},
      {"no default folder", std::nullopt, FolderInputs{std::nullopt, std::unexpected(SetupError::msg("unset"))},
       "unset"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.what);
    auto folder = InstallFolder::for_install(c.dest, InstallMode::Full, c.inputs);
    ASSERT_FALSE(folder);
    EXPECT_TRUE(folder.error().render().starts_with(c.error_start)) << folder.error().render();
  }
  EXPECT_FALSE(platform::name_in_use(dir_ / "100%"));
}

}  // namespace
}  // namespace vesko
