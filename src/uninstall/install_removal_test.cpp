#include "uninstall/install_removal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "folder/layout.h"
#include "folder/release_record.h"
#include "folder/removal_aside.h"
#include "folder/tool_receipt.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "test_support/file_text.h"
#include "test_support/temp_dir.h"
#include "uninstall/folder_removal.h"

namespace vesko {
namespace {

using platform::path_from_text;
using platform::path_text;

// Every file under a folder, '/'-separated and sorted.
std::vector<std::string> files_under(const std::filesystem::path& root) {
  std::vector<std::string> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec); !ec && it != decltype(it)(); it.increment(ec))
    if (!it->is_directory()) files.push_back(std::filesystem::relative(it->path(), root).generic_string());
  std::sort(files.begin(), files.end());
  return files;
}

void write_files(const InstallLayout& layout, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const std::filesystem::path path = layout.root() / path_from_text(name);
    ASSERT_TRUE(platform::create_directories(path.parent_path()));
    test_support::write_text(path, name);
  }
}

const std::vector<std::string> PAYLOAD = {"vesko.exe",    "vesko-desk.exe",   "vesko.ico",  "uv.exe",
                                          "wheels/a.whl", "extra/deep/x.dll", "extra/y.dll"};
// What an install and uv write besides the payload (uv's receipt comes apart).
const std::vector<std::string> WRITTEN = {"bin/vesko-search",
                                          "python/runtime/cpython/Lib/os.py",
                                          "VERSION",
                                          "VERSION.new",
                                          "vesko-setup.exe",
                                          "vesko-setup.exe.old",
                                          "vesko-setup.exe.old-2",
                                          "vesko-setup.exe.old-17",
                                          ".staging/0",
                                          "vesko-folder.txt",
                                          "vesko-folder.txt.new",
                                          "VERSION.new-2",
                                          "vesko-folder.txt.new-100",
                                          "vesko-set-aside.journal.new-7"};

// uv's receipt for the search tool, listing `commands` as uv writes them.
void write_receipt(const InstallLayout& layout, const std::vector<std::filesystem::path>& commands) {
  std::string receipt = "[tool]\nrequirements = [{ name = \"vesko-search\" }]\nentrypoints = [\n";
  for (const std::filesystem::path& command : commands)
    receipt += "    { name = \"x\", install-path = \"" + command.generic_string() + "\" },\n";
  receipt += "]\n";
  const std::filesystem::path folder = layout.python_tools_dir() / SEARCH_TOOL_NAME;
  ASSERT_TRUE(platform::create_directories(folder));
  test_support::write_text(folder / TOOL_RECEIPT_NAME, receipt);
}

Status uninstall_files(const InstallLayout& layout) {
  const InstallRemoval removal = plan_install_removal(layout, PAYLOAD);
  VESKO_TRY(set_aside_install_files(layout, removal));
  return remove_set_aside_files(layout, removal);
}

TEST(InstallRemoval, NothingToDoWhereNoFolderIs) {
  test_support::TempDir dir;
  const InstallLayout layout(dir.path() / "vesko");
  EXPECT_TRUE(uninstall_files(layout));
  EXPECT_TRUE(restore_removal_aside(layout));
  EXPECT_EQ(platform::file_kind(layout.root()), platform::FileKind::Missing);
}

// The uninstall deletes what vesko and uv wrote and nothing else; the
// delayed step then deletes the pending folder (with the mark) and the
// install folder only where nothing else is left in it.
TEST(InstallRemoval, RemovesOnlyWhatVeskoOrUvWroteAndTheFolderOnlyWhenEmpty) {
  const struct {
    const char* what;
    std::vector<std::string> users;  // the user's own files, which stay
  } cases[] = {
      {"vesko's files alone", {}},
      {"with the user's files",
       {"notes.txt", "project/main.c", "extra/mine.txt", "vesko-setup.exe.older", "vesko-setup.exe.old-notes.txt",
        "vesko-setup.exe.old-", "vesko-setup.exe.old.bak", "bin2/x", "wheels.txt", "update.json", "bin/my-script.cmd",
        "bin/vesko-search-old", "wheels/mine.whl", "python/notes.txt"}},
      {"with names near the numbered .new files",
       {"VERSION.new-1", "VERSION.new-02", "VERSION.new-101", "VERSION.new-2.txt", "notes.txt.new-2",
        "vesko-folder.txt.new-"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::TempDir dir;
    const InstallLayout layout(dir.path() / "vesko");
    write_files(layout, PAYLOAD);
    write_files(layout, WRITTEN);
    write_files(layout, c.users);
    // A command listed outside bin is not one of vesko's to remove.
    write_receipt(layout, {layout.bin_dir() / "vesko-search", layout.root() / "notes.txt"});
    auto plan = plan_folder_removal(layout.root());
    ASSERT_TRUE(plan) << plan.error().render();
    const Status removed = uninstall_files(layout);
    ASSERT_TRUE(removed) << removed.error().render();
    std::vector<std::string> left = c.users;
    left.push_back(std::string(InstallLayout::PENDING_REMOVAL_NAME) + "/vesko-folder.txt");
    left.push_back(std::string(InstallLayout::PENDING_REMOVAL_NAME) + "/vesko-setup.exe");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(files_under(layout.root()), left);

    ASSERT_TRUE(schedule_folder_removal(layout, *plan));
    // Waits for the end state, however busy the machine (a minute at most).
    const auto finished = [&] {
      return platform::file_kind(layout.pending_removal_dir()) == platform::FileKind::Missing &&
             (!c.users.empty() || platform::file_kind(layout.root()) == platform::FileKind::Missing);
    };
    for (int i = 0; i < 600 && !finished(); ++i) platform::sleep_for(std::chrono::milliseconds(100));
    if (!c.users.empty()) platform::sleep_for(std::chrono::seconds(1));
    if (c.users.empty()) {
      EXPECT_EQ(platform::file_kind(layout.root()), platform::FileKind::Missing);
    } else {
      std::vector<std::string> users = c.users;
      std::sort(users.begin(), users.end());
      EXPECT_EQ(files_under(layout.root()), users);
    }
  }
}

// The installed release's record names what the uninstall removes: a
// user's wheel with vesko's prefix and a user's file that a changed receipt
// names stay. A record that cannot be trusted falls back to the running
// copy's payload and the receipt.
TEST(InstallRemoval, TheInstalledReleasesRecordNamesWhatGoes) {
  const ReleaseRecord record{.files = {"vesko.exe", "vesko-desk.exe", "vesko.ico", "uv.exe", "extra/y.dll"},
                             .wheels = {"a.whl"},
                             .commands = {"vesko-search"}};
  const std::vector<std::string> users = {"wheels/tarnwick-9.9-py3-none-any.whl",
                                          "wheels/vesko_search-9.9-py3-none-any.whl", "bin/mine.cmd",
                                          "bin/mydata/notes.txt"};
  const struct {
    const char* what;
    std::string record_text;
    std::vector<std::string> left;  // besides the pending folder
  } cases[] = {
      // extra/deep/x.dll: the running copy's payload names it, the record does not.
      {"a whole record", release_record_text(record), {users[0], users[1], users[2], users[3], "extra/deep/x.dll"}},
      // The receipt is believed about the file it names.
      {"a damaged record", "vesko-release 1\nfile vesko.exe\n", {users[0], users[1], users[3]}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::TempDir dir;
    const InstallLayout layout(dir.path() / "vesko");
    write_files(layout, PAYLOAD);
    write_files(layout, WRITTEN);
    write_files(layout, users);
    // The receipt was changed after the install to name the user's files.
    write_receipt(layout,
                  {layout.bin_dir() / "vesko-search", layout.bin_dir() / "mine.cmd", layout.bin_dir() / "mydata"});
    test_support::write_text(layout.release_record(), c.record_text);
    const Status removed = uninstall_files(layout);
    ASSERT_TRUE(removed) << removed.error().render();
    std::vector<std::string> left = c.left;
    left.push_back(std::string(InstallLayout::PENDING_REMOVAL_NAME) + "/vesko-folder.txt");
    left.push_back(std::string(InstallLayout::PENDING_REMOVAL_NAME) + "/vesko-setup.exe");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(files_under(layout.root()), left);
  }
}

// What was moved aside goes back where its place is free (a stopped or failed
// uninstall); where a later install wrote the name anew, the old file is
// stale and waits in the pending folder for the delayed step.
TEST(InstallRemoval, SetAsideFilesGoBackWhereTheirPlaceIsFree) {
  test_support::TempDir dir;
  const InstallLayout layout(dir.path() / "vesko");
  write_files(layout, PAYLOAD);
  write_files(layout, WRITTEN);
  write_files(layout, {"bin/my-script.cmd"});
  write_receipt(layout, {layout.bin_dir() / "vesko-search"});
  const std::vector<std::string> before = files_under(layout.root());

  const InstallRemoval removal = plan_install_removal(layout, PAYLOAD);
  ASSERT_TRUE(set_aside_install_files(layout, removal));
  EXPECT_EQ(platform::file_kind(layout.cli_exe()), platform::FileKind::Missing);
  EXPECT_EQ(platform::file_kind(layout.python_runtime_dir()), platform::FileKind::Missing);
  EXPECT_EQ(test_support::read_text(layout.setup_exe()), "vesko-setup.exe");  // asked, never moved
  ASSERT_TRUE(restore_removal_aside(layout));
  EXPECT_EQ(files_under(layout.root()), before);

  ASSERT_TRUE(set_aside_install_files(layout, removal));
  test_support::write_text(layout.cli_exe(), "newer");
  ASSERT_TRUE(restore_removal_aside(layout));
  EXPECT_EQ(test_support::read_text(layout.cli_exe()), "newer");
  EXPECT_EQ(test_support::read_text(layout.pending_removal_dir() / "vesko-removal-aside-1" / "vesko.exe"), "vesko.exe");
  EXPECT_EQ(platform::file_kind(layout.removal_aside_dir()), platform::FileKind::Missing);
  EXPECT_EQ(test_support::read_text(layout.root() / "python/runtime/cpython/Lib/os.py"),
            "python/runtime/cpython/Lib/os.py");
}

}  // namespace
}  // namespace vesko
