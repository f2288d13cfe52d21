#include "uninstall/folder_removal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "folder/layout.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "test_support/temp_dir.h"

namespace vesko {
namespace {

using platform::path_from_text;
using platform::path_text;

// One table for both systems: '/' separates on both, so each row splits the
// same way on Windows and on POSIX.
TEST(FolderRemovalRules, AllowEveryNameTheShellReadsAsItIsInFoldersItCanStandIn) {
  const struct {
    const char* folder;
    const char* parent_or_error;  // the parent to start in, or the refusal
    const char* name = "vesko";
  } cases[] = {
      {"C:/Users/jo/AppData/Local/Programs/vesko", "C:/Users/jo/AppData/Local/Programs"},
      {"/home/jo/.local/Programs/vesko", "/home/jo/.local/Programs"},
      {"/vesko", "/"},
      {"d:/Tools/my-Vesko_2", "d:/Tools", "my-Vesko_2"},
      // The parent never reaches the shell's command line.
      {"C:/Users/O'Brien Ærø & co %TEMP%/vesko", "C:/Users/O'Brien Ærø & co %TEMP%"},
      {"C:/Users/say \"hi\"/vesko",
       "refusing to remove a folder whose path contains a quote: C:/Users/say \"hi\"/vesko"},
      {"C:/x/vesko\"", "refusing to remove a folder whose path contains a quote: C:/x/vesko\""},
      // cmd.exe gets the name inside double quotes, sh as an argument: blanks,
      // dots, parentheses, letters beyond ASCII, & and ^ are all plain there.
      {"C:/x/a b", "C:/x", "a b"},
      {"C:/x/x (2)", "C:/x", "x (2)"},
      {"C:/x/vesko.app", "C:/x", "vesko.app"},
      {"C:/x/Ærø", "C:/x", "Ærø"},
      {"C:/x/a&b", "C:/x", "a&b"},
      {"C:/x/a^b|c<d>e", "C:/x", "a^b|c<d>e"},
      {"/home/jo/-rf", "/home/jo", "-rf"},
      {"/home/jo/it's $HOME `x`", "/home/jo", "it's $HOME `x`"},
      // What cmd.exe still reads inside quotes, and what no shell passes.
      {"C:/x/%TEMP%", "refusing to remove a folder whose name holds %, ! or a control character: %TEMP%"},
      {"C:/x/a!b", "refusing to remove a folder whose name holds %, ! or a control character: a!b"},
      {"C:/x/a\tb", "refusing to remove a folder whose name holds %, ! or a control character: a\tb"},
      {"/x/a\nb", "refusing to remove a folder whose name holds %, ! or a control character: a\nb"},
      {"C:/x/a\x7f", "refusing to remove a folder whose name holds %, ! or a control character: a\x7f"},
      // Names Windows reads as another folder, or as none.
      {"C:/x/..", "refusing to remove a folder with an unusual name: .."},
      {"C:/x/.", "refusing to remove a folder with an unusual name: ."},
      {"C:/x/v.", "refusing to remove a folder with an unusual name: v."},
      {"C:/x/v ", "refusing to remove a folder with an unusual name: v "},
      {"C:/x/vesko/", "refusing to remove a folder with an unusual name: "},
      {"/", "refusing to remove a folder with an unusual name: "},
      {"//server/share/Programs/vesko", "refusing to remove a folder outside a drive letter: //server/share/Programs"},
      {"//?/C:/Programs/vesko", "refusing to remove a folder outside a drive letter: //?/C:/Programs"},
      {"Programs/vesko", "refusing to remove a folder outside a drive letter: Programs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    auto removal = judge_folder_removal(path_from_text(c.folder));
    if (removal) {
      EXPECT_EQ(path_text(removal->parent), c.parent_or_error);
      EXPECT_EQ(removal->name, c.name);
    } else {
      EXPECT_EQ(removal.error().render(), c.parent_or_error);
      EXPECT_FALSE(removal.error().os_code());
    }
  }
}

TEST(FolderRemovalRules, ThePendingFolderNameIsPlainToo) {
  auto removal = judge_folder_removal(path_from_text("/x") / InstallLayout::PENDING_REMOVAL_NAME);
  ASSERT_TRUE(removal) << removal.error().render();
}

TEST(ScheduledFolderRemoval, NothingToDoWhereNoFolderIs) {
  test_support::TempDir dir;
  const InstallLayout layout(dir.path() / "vesko");
  auto plan = plan_folder_removal(layout.root());
  ASSERT_TRUE(plan) << plan.error().render();
  EXPECT_EQ(plan->name, "vesko");
  EXPECT_TRUE(remove_install_files(layout, {}));
  EXPECT_TRUE(schedule_folder_removal(layout, *plan));
  EXPECT_EQ(platform::file_kind(layout.root()), platform::FileKind::Missing);
}

// Every file under a folder, '/'-separated and sorted.
std::vector<std::string> files_under(const std::filesystem::path& root) {
  std::vector<std::string> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec); !ec && it != decltype(it)(); it.increment(ec))
    if (!it->is_directory()) files.push_back(std::filesystem::relative(it->path(), root).generic_string());
  std::sort(files.begin(), files.end());
  return files;
}

// The uninstall deletes the names vesko writes and nothing else; the delayed
// step then deletes the pending folder (with the mark) and the install folder
// only where nothing else is left in it.
TEST(ScheduledFolderRemoval, RemovesOnlyWhatVeskoWroteAndTheFolderOnlyWhenEmpty) {
  const std::vector<std::string> payload = {"vesko.exe",    "vesko-desk.exe",   "vesko.ico",  "uv.exe",
                                            "wheels/a.whl", "extra/deep/x.dll", "extra/y.dll"};
  const std::vector<std::string> written = {"bin/vesko-search",
                                            "python/runtime/cpython/Lib/os.py",
                                            "python/tools/vesko-search/pyvenv.cfg",
                                            "VERSION",
                                            "VERSION.new",
                                            "update.json",
                                            "vesko-setup.exe",
                                            "vesko-setup.exe.old",
                                            "vesko-setup.exe.old-2",
                                            ".staging/0",
                                            "vesko-folder.txt",
                                            "vesko-folder.txt.new"};
  const struct {
    const char* what;
    std::vector<std::string> users;  // the user's own files, which stay
  } cases[] = {
      {"vesko's files alone", {}},
      {"with the user's files",
       {"notes.txt", "project/main.c", "extra/mine.txt", "vesko-setup.exe.older", "bin2/x", "wheels.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::TempDir dir;
    const InstallLayout layout(dir.path() / "vesko");
    for (const auto* names : {&payload, &written, &c.users}) {
      for (const std::string& name : *names) {
        const std::filesystem::path path = layout.root() / path_from_text(name);
        ASSERT_TRUE(platform::create_directories(path.parent_path()));
        ASSERT_TRUE(platform::write_file_shared(path, std::string_view("x")));
      }
    }
    auto plan = plan_folder_removal(layout.root());
    ASSERT_TRUE(plan) << plan.error().render();
    const Status removed = remove_install_files(layout, payload);
    ASSERT_TRUE(removed) << removed.error().render();
    std::vector<std::string> left = c.users;
    left.push_back(std::string(InstallLayout::PENDING_REMOVAL_NAME) + "/vesko-folder.txt");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(files_under(layout.root()), left);

    ASSERT_TRUE(schedule_folder_removal(layout, *plan));
    for (int i = 0; i < 300 && platform::file_kind(layout.pending_removal_dir()) != platform::FileKind::Missing; ++i)
      platform::sleep_for(std::chrono::milliseconds(100));
    platform::sleep_for(std::chrono::seconds(1));
    if (c.users.empty()) {
      EXPECT_EQ(platform::file_kind(layout.root()), platform::FileKind::Missing);
    } else {
      std::vector<std::string> users = c.users;
      std::sort(users.begin(), users.end());
      EXPECT_EQ(files_under(layout.root()), users);
    }
  }
}

}  // namespace
}  // namespace vesko
