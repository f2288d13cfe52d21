#include "folder/release_record.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "test_support/file_links.h"
#include "test_support/file_text.h"
#include "test_support/temp_dir.h"

namespace vesko {
namespace {

using test_support::write_text;

const ReleaseRecord RELEASE = {
    .files = {"vesko.exe", "docs/readme.txt"},
    .wheels = {"vesko_search-0.1.0-py3-none-any.whl", "tarnwick-0.1.0-py3-none-any.whl"},
    .commands = {"vesko-search.exe"},
};

TEST(ReleaseRecord, SortsThePayloadsNamesAndReadsBackWhatItWrote) {
  const ReleaseRecord made = record_of_release({"vesko.exe", "wheels/vesko_search-0.1.0-py3-none-any.whl",
                                                "docs/readme.txt", "wheels/tarnwick-0.1.0-py3-none-any.whl"},
                                               {"vesko-search.exe"});
  EXPECT_EQ(made, RELEASE);
  EXPECT_EQ(parse_release_record(release_record_text(RELEASE)), RELEASE);
  // A payload folder inside `wheels` is one entry there.
  EXPECT_EQ(record_of_release({"wheels/extra/a.whl", "wheels/extra/b.whl"}, {}).wheels,
            std::vector<std::string>{"extra"});
}

// A record that is not whole or names anything outside its own place is no
// record: the caller falls back to the rules for folders without one.
TEST(ReleaseRecord, ADamagedRecordOrANameOutsideItsPlaceIsNoRecord) {
  const std::string whole = release_record_text(RELEASE);
  const std::string head = "vesko-release 1\n";
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"cut before its end line", whole.substr(0, whole.size() - 4)},
      {"cut inside its end line", whole.substr(0, whole.size() - 1)},
      {"zeroed", std::string(whole.size(), '\0')},
      {"another format", "vesko-release 2\nend\n"},
      {"a line after the end", whole + "file notes.txt\n"},
      {"an unknown kind", head + "folder docs\nend\n"},
      {"a name leaving the folder", head + "file ../outside.txt\nend\n"},
      {"an absolute name", head + "file /etc/passwd\nend\n"},
      {"a drive", head + "file C:/x\nend\n"},
      {"a backslash", head + "file docs\\..\\..\\x\nend\n"},
      {"an empty piece", head + "file docs//x\nend\n"},
      {"a file in bin", head + "file bin/mine\nend\n"},
      {"a file in wheels", head + "file Wheels/mine.whl\nend\n"},
      {"the ownership mark", head + "file vesko-folder.txt\nend\n"},
      {"the set-aside folder", head + "file VESKO-SET-ASIDE/bin\nend\n"},
      {"a wheel below wheels", head + "wheel sub/x.whl\nend\n"},
      {"a command elsewhere", head + "command ../notes.txt\nend\n"},
      {"a command in a folder", head + "command mine/x\nend\n"},
      {"an empty name", head + "command \nend\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_release_record(c.text), std::nullopt) << c.what;
  EXPECT_EQ(parse_release_record(head + "end\n"), ReleaseRecord{});
}

TEST(ReleaseRecord, OnlyAFileOfItsOwnIsRead) {
  test_support::TempDir dir;
  const InstallLayout layout(dir / "vesko");
  ASSERT_TRUE(platform::create_directories(layout.root()));
  EXPECT_EQ(read_release_record(layout.release_record()), std::nullopt);  // missing

  ASSERT_TRUE(write_release_record(layout, RELEASE));
  EXPECT_EQ(read_release_record(layout.release_record()), RELEASE);

  for (const test_support::LinkKind kind : test_support::links_a_user_can_make()) {
    SCOPED_TRACE(test_support::link_kind_name(kind));
    const std::filesystem::path elsewhere = dir / "elsewhere.txt";
    write_text(elsewhere, release_record_text(RELEASE));
    ASSERT_TRUE(platform::remove_file(layout.release_record()));
    ASSERT_FALSE(test_support::make_link(kind, elsewhere, layout.release_record()));
    // A symbolic link leads somewhere else: nothing there is the release's.
    if (kind == test_support::LinkKind::Symbolic) {
      EXPECT_EQ(read_release_record(layout.release_record()), std::nullopt);
    }
    // Written again, the link is replaced, never written through.
    ASSERT_TRUE(write_release_record(layout, ReleaseRecord{}));
    EXPECT_EQ(read_release_record(layout.release_record()), ReleaseRecord{});
    EXPECT_EQ(read_release_record(elsewhere), RELEASE);
    ASSERT_TRUE(platform::remove_file(elsewhere));
  }
}

}  // namespace
}  // namespace vesko
