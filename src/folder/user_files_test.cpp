#include "folder/user_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "folder/release_record.h"
#include "folder/tool_receipt.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "test_support/file_text.h"
#include "test_support/temp_dir.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::write_text;

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  if (auto listed = platform::list_directory(folder)) {
    for (const fs::path& entry : *listed) names.insert(platform::path_text(entry.filename()));
  }
  return names;
}

// The new release is in place; the old one's `wheels`, `bin` and tool
// environment (with its receipt) are in the set-aside folder.
TEST(UserFiles, WhatTheUserAddedComesBackAndVeskosOwnStaysAside) {
  test_support::TempDir dir;
  const InstallLayout layout(dir / "vesko");
  const fs::path aside = layout.set_aside_dir();
  const fs::path receipt = aside / "python" / "tools" / SEARCH_TOOL_NAME / TOOL_RECEIPT_NAME;
  ASSERT_TRUE(platform::create_directories(receipt.parent_path()));
  // uv writes its paths with '/' on every system.
  const auto in_bin = [&](const char* name) {
    std::string text = platform::path_text(layout.bin_dir() / name);
    std::ranges::replace(text, '\\', '/');
    return text;
  };
  write_text(receipt, "entrypoints = [\n    { name = \"vesko-search\", install-path = \"" + in_bin("vesko-search") +
                          "\" },\n    { name = \"vs\", install-path = \"" + in_bin("vs") + "\" },\n]\n");
  for (const char* name : {"vesko-search", "vs", "mine.cmd", "both"}) {
    ASSERT_TRUE(platform::create_directories(aside / "bin"));
    write_text(aside / "bin" / name, std::string("old ") + name);
  }
  ASSERT_TRUE(platform::create_directories(aside / "wheels" / "my-folder"));
  for (const char* name :
       {"vesko_search-0.1.0-py3-none-any.whl", "tarnwick-1.0-py3-none-any.whl", "mine.whl", "tarnwick-notes.txt"}) {
    write_text(aside / "wheels" / name, std::string("old ") + name);
  }
  // The new release: its tool wrote a command of the old name "both" (the
  // receipt above does not list it: it stands for a user's file whose name
  // the new release now uses).
  ASSERT_TRUE(platform::create_directories(layout.bin_dir()));
  write_text(layout.bin_dir() / "vesko-search", "new vesko-search");
  write_text(layout.bin_dir() / "both", "new both");
  ASSERT_TRUE(platform::create_directories(layout.wheels_dir()));
  write_text(layout.wheels_dir() / "vesko_search-0.2.0-py3-none-any.whl", "new wheel");

  for (int run = 0; run < 2; ++run) {  // a second run finds nothing more to do
    auto returned = return_user_files(layout);
    ASSERT_TRUE(returned) << returned.error().render();
    EXPECT_EQ(names_in(layout.bin_dir()), (std::set<std::string>{"vesko-search", "both", "mine.cmd"}));
    EXPECT_EQ(read_text(layout.bin_dir() / "vesko-search"), "new vesko-search");
    EXPECT_EQ(read_text(layout.bin_dir() / "both"), "new both");
    EXPECT_EQ(read_text(layout.bin_dir() / "mine.cmd"), "old mine.cmd");
    EXPECT_EQ(names_in(layout.wheels_dir()), (std::set<std::string>{"vesko_search-0.2.0-py3-none-any.whl", "mine.whl",
                                                                    "tarnwick-notes.txt", "my-folder"}));
    EXPECT_EQ(names_in(aside / "bin"), (std::set<std::string>{"vesko-search", "vs", "both"}));
    EXPECT_EQ(names_in(aside / "wheels"),
              (std::set<std::string>{"vesko_search-0.1.0-py3-none-any.whl", "tarnwick-1.0-py3-none-any.whl"}));
  }
}

// The replaced release's record names exactly what was its own: a user's
// wheel with vesko's prefix and a user's folder that a receipt names come
// back. A record that cannot be trusted falls back to prefix and receipt.
TEST(UserFiles, TheReplacedReleasesRecordDecidesWhatWasItsOwn) {
  const std::string old_wheel = "tarnwick-0.1.0-py3-none-any.whl", user_wheel = "tarnwick-9.9-py3-none-any.whl",
                    user_search = "vesko_search-9.9-py3-none-any.whl";
  const ReleaseRecord record{.files = {"vesko.exe"}, .wheels = {old_wheel}, .commands = {"vesko-search", "made"}};
  const struct {
    const char* what;
    std::optional<std::string> record_text;
    std::set<std::string> wheels_back, bin_back;
  } cases[] = {
      {"a whole record", release_record_text(record), {user_wheel, user_search}, {"mydata", "made", "mine.cmd"}},
      {"a damaged record", "vesko-release 1\nwheel " + old_wheel + "\n", {}, {"made", "mine.cmd"}},
      {"no record", std::nullopt, {}, {"made", "mine.cmd"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::TempDir dir;
    const InstallLayout layout(dir / "vesko");
    const fs::path aside = layout.set_aside_dir();
    // The old receipt names its command and a folder of the user's in `bin`.
    const fs::path receipt = aside / "python" / "tools" / SEARCH_TOOL_NAME / TOOL_RECEIPT_NAME;
    ASSERT_TRUE(platform::create_directories(receipt.parent_path()));
    std::string entries;
    for (const char* name : {"vesko-search", "mydata"}) {
      std::string path = platform::path_text(layout.bin_dir() / name);
      std::ranges::replace(path, '\\', '/');
      entries += "    { name = \"x\", install-path = \"" + path + "\" },\n";
    }
    write_text(receipt, "entrypoints = [\n" + entries + "]\n");
    ASSERT_TRUE(platform::create_directories(aside / "bin" / "mydata"));
    write_text(aside / "bin" / "mydata" / "notes.txt", "mine");
    // A folder at a recorded command's name is the user's: uv writes files.
    ASSERT_TRUE(platform::create_directories(aside / "bin" / "made"));
    write_text(aside / "bin" / "vesko-search", "old command");
    write_text(aside / "bin" / "mine.cmd", "mine");
    ASSERT_TRUE(platform::create_directories(aside / "wheels"));
    for (const std::string& name : {old_wheel, user_wheel, user_search}) write_text(aside / "wheels" / name, name);
    if (c.record_text) write_text(aside / std::string(RELEASE_RECORD_NAME), *c.record_text);
    ASSERT_TRUE(platform::create_directories(layout.bin_dir()));
    ASSERT_TRUE(platform::create_directories(layout.wheels_dir()));

    auto returned = return_user_files(layout);
    ASSERT_TRUE(returned) << returned.error().render();
    EXPECT_EQ(names_in(layout.wheels_dir()), c.wheels_back);
    EXPECT_EQ(names_in(layout.bin_dir()), c.bin_back);
    // What is vesko's stays aside, to go with the set-aside folder.
    EXPECT_TRUE(names_in(aside / "wheels").contains(old_wheel));
    EXPECT_TRUE(names_in(aside / "bin").contains("vesko-search"));
  }
}

// With nothing set aside (a first install) there is nothing to return.
TEST(UserFiles, NothingSetAsideIsNothingToDo) {
  test_support::TempDir dir;
  const InstallLayout layout(dir / "vesko");
  ASSERT_TRUE(platform::create_directories(layout.root()));
  EXPECT_TRUE(return_user_files(layout));
  EXPECT_EQ(names_in(layout.root()), std::set<std::string>{});
}

}  // namespace
}  // namespace vesko
