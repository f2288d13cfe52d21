#include "uninstall/folder_removal.h"

#include <gtest/gtest.h>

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
  EXPECT_TRUE(schedule_folder_removal(layout, *plan));
  EXPECT_EQ(platform::file_kind(layout.root()), platform::FileKind::Missing);
}

}  // namespace
}  // namespace vesko
