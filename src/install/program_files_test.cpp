#include "install/program_files.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <fstream>
#include <map>
#include <thread>

#include "base/build_info.h"
#include "install/staging_target.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "test_support/payload_bytes.h"
#include "test_support/scoped_env.h"
#include "test_support/temp_dir.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;
using platform::path_text;

using Entries = std::vector<std::pair<std::string, std::string>>;

// One gzip member of the entries' records, in one piece.
std::vector<unsigned char> payload_of(const Entries& entries) {
  std::string records;
  for (const auto& [name, contents] : entries) records += test_support::payload_record(name, contents);
  std::vector<unsigned char> out;
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, MAX_WBITS + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);  // +16: gzip framing
  test_support::deflate_into(zs, out, records, Z_FINISH);
  deflateEnd(&zs);
  return out;
}

std::string contents_of(const fs::path& path) {
  auto bytes = platform::read_file(path);
  return bytes ? std::string(bytes->begin(), bytes->end()) : "<unreadable>";
}

void put(const fs::path& path, std::string_view text) {
  ASSERT_TRUE(platform::create_directories(path.parent_path()));
  ASSERT_TRUE(platform::write_file_shared(path, text));
}

// Every file under a folder with its contents, for comparing before and after.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& item : fs::recursive_directory_iterator(root))
    out[item.path().lexically_relative(root).generic_string()] = item.is_directory() ? "<folder>"
                                                                                     : contents_of(item.path());
  return out;
}

Status install_files(const InstallLayout& layout, const std::vector<unsigned char>& payload) {
  return move_release_into_place(layout, VESKO_TRY(stage_release(layout, payload)));
}

TEST(ProgramFiles, StagesThenMovesEveryEntryInOrderAndClearsWheels) {
  test_support::TempDir dir;
  const InstallLayout layout(dir.path() / "nested" / "vesko");
  put(layout.root() / "wheels" / "old.whl", "old");
  put(layout.root() / "kept.txt", "kept");
  put(layout.root() / "vesko.exe", "old exe");
  put(layout.staging_dir() / "0", "left by an earlier run");
  put(layout.staging_dir() / "junk" / "x", "left by an earlier run");

  const auto payload = payload_of(
      {{"vesko.exe", "one"}, {"a/b/c.txt", "deep"}, {"dup", "first"}, {"dup", "second"}, {"empty", ""}});
  auto staged = stage_release(layout, payload);
  ASSERT_TRUE(staged) << staged.error().render();
  // Staged, not yet in place: the old release is as it was.
  EXPECT_EQ(contents_of(layout.root() / "vesko.exe"), "old exe");
  EXPECT_EQ(contents_of(layout.staging_dir() / "0"), "one");
  EXPECT_EQ(platform::file_kind(layout.staging_dir() / "junk"), platform::FileKind::Missing);
  EXPECT_TRUE(staged->has_installer_copy);

  ASSERT_TRUE(move_release_into_place(layout, *staged));
  EXPECT_EQ(contents_of(layout.root() / "vesko.exe"), "one");
  EXPECT_EQ(contents_of(layout.root() / "a" / "b" / "c.txt"), "deep");
  EXPECT_EQ(contents_of(layout.root() / "dup"), "second");
  EXPECT_EQ(contents_of(layout.root() / "empty"), "");
  EXPECT_EQ(contents_of(layout.root() / "kept.txt"), "kept");  // files the payload does not name stay
  EXPECT_EQ(platform::file_kind(layout.wheels_dir()), platform::FileKind::Missing);  // removed even with no wheels
  EXPECT_EQ(platform::file_kind(layout.staging_dir()), platform::FileKind::Missing);
  EXPECT_EQ(platform::file_kind(layout.setup_exe()), platform::FileKind::File);  // the running program's copy
}

TEST(ProgramFiles, AFailureWhileStagingLeavesTheFolderAsItWas) {
  const auto good = payload_of({{"vesko.exe", "new exe"}, {"wheels/a.whl", "new wheel"}, {"z", "zz"}});
  auto damaged = [&](auto change) {
    auto bytes = good;
    change(bytes);
    return bytes;
  };
  struct Case {
    const char* what;
    std::vector<unsigned char> payload;
    std::string error;
  } cases[] = {
      {"wrong trailer", damaged([](auto& b) { b[b.size() - 8] ^= 1; }),
       "corrupt gzip stream does not have a matching checksum"},
      {"cut short", damaged([](auto& b) { b.resize(b.size() - 12); }), "incomplete deflate stream"},
      {"an unsafe name", payload_of({{"vesko.exe", "new exe"}, {"../x", "y"}}),
       "the payload holds an unsafe path ../x"},
      {"a name in the staging folder", payload_of({{"vesko.exe", "new exe"}, {".Staging. /x", "y"}}),
       "the payload holds .Staging. /x, inside the installer's own staging folder"},
      {"no entries", payload_of({}),
       "this vesko-setup carries no program: it was built without a payload (see build-installer)"},
  };
  for (const Case& c : cases) {
    test_support::TempDir dir;
    const InstallLayout installed(dir.path() / "vesko");
    put(installed.root() / "vesko.exe", "old exe");
    put(installed.root() / "wheels" / "a.whl", "old wheel");
    put(installed.staging_dir() / "0", "stale");
    auto before = snapshot(installed.root());
    before.erase(".staging");
    before.erase(".staging/0");
    auto outcome = install_files(installed, c.payload);
    ASSERT_FALSE(outcome) << c.what;
    EXPECT_TRUE(outcome.error().render().ends_with(c.error)) << c.what << ": " << outcome.error().render();
    EXPECT_EQ(snapshot(installed.root()), before) << c.what;  // no staging folder either

    const InstallLayout fresh(dir.path() / "new" / "deeper" / "vesko");
    ASSERT_FALSE(install_files(fresh, c.payload)) << c.what;
    EXPECT_EQ(platform::file_kind(dir.path() / "new"), platform::FileKind::Missing) << c.what;
  }
}

TEST(ProgramFiles, AFailureWhileMovingLeavesWhatWasMovedAndTheNextRunRepairs) {
  test_support::TempDir dir;
  const InstallLayout layout(dir.path() / "vesko");
  put(layout.root() / "wheels", "not a folder");
  const auto payload = payload_of({{"vesko.exe", "one"}, {"wheels/x.whl", "w"}, {"z", "never"}});
  auto outcome = install_files(layout, payload);
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().os_code().has_value()) << outcome.error().render();  // the system error alone
  EXPECT_EQ(contents_of(layout.root() / "wheels"), "not a folder");
  EXPECT_EQ(contents_of(layout.root() / "vesko.exe"), "one");
  EXPECT_EQ(platform::file_kind(layout.root() / "z"), platform::FileKind::Missing);
  EXPECT_EQ(platform::file_kind(layout.staging_dir()), platform::FileKind::Missing);

  ASSERT_TRUE(platform::remove_file(layout.root() / "wheels"));
  ASSERT_TRUE(install_files(layout, payload));
  EXPECT_EQ(contents_of(layout.root() / "wheels" / "x.whl"), "w");
  EXPECT_EQ(contents_of(layout.root() / "z"), "never");
}

TEST(ProgramFiles, VersionFileIsWrittenWhole) {
  test_support::TempDir dir;
  const InstallLayout layout(dir.path());
  put(layout.version_file(), "0.0.1 and a much longer text than a version");
  ASSERT_TRUE(write_version_file(layout));
  EXPECT_EQ(contents_of(layout.version_file()), std::string(SETUP_VERSION));
  EXPECT_EQ(snapshot(dir.path()).size(), 1u);
}

// A VERSION that cannot be written names itself, and leaves no half-made
// VERSION.new beside it; what stood in the way stays.
TEST(ProgramFiles, AVersionFileThatCannotBeWrittenIsNamedAndLeavesNoNewFile) {
  const struct {
    const char* what;
    const char* folder_in_the_way;
  } cases[] = {{"a folder at VERSION", "VERSION"}, {"a folder at VERSION.new", "VERSION.new"}};
  for (const auto& c : cases) {
    test_support::TempDir dir;
    const InstallLayout layout(dir.path());
    put(dir.path() / c.folder_in_the_way / "kept", "someone's");
    Status written = write_version_file(layout);
    if (written) {
      // Windows leaves whatever stands at VERSION.new alone and writes beside it.
      EXPECT_EQ(snapshot(dir.path())[std::string(c.folder_in_the_way) + "/kept"], "someone's");
      continue;
    }
    ASSERT_FALSE(written) << c.what;
    const std::string error = written.error().render();
    EXPECT_TRUE(error.starts_with("writing " + path_text(layout.version_file()) + ": ")) << c.what << ": " << error;
    EXPECT_TRUE(written.error().os_code().has_value()) << c.what << ": " << error;
    EXPECT_EQ(snapshot(dir.path()),
              (std::map<std::string, std::string>{{c.folder_in_the_way, "<folder>"},
                                                  {std::string(c.folder_in_the_way) + "/kept", "someone's"}}))
        << c.what;
  }
}

// A staging folder that cannot be made anew names itself.
TEST(ProgramFiles, AStagingFolderThatCannotBeEmptiedIsNamed) {
  test_support::TempDir dir;
  put(dir.path() / "vesko", "a file where the install folder would be");
  const fs::path folder = dir.path() / "vesko" / ".staging";
  StagingTarget staging(folder);
  Status restarted = staging.restart();
  ASSERT_FALSE(restarted);
  EXPECT_TRUE(restarted.error().render().starts_with("emptying " + path_text(folder) + ": "))
      << restarted.error().render();
  EXPECT_TRUE(restarted.error().os_code().has_value()) << restarted.error().render();
}

// A staged file that cannot be written names where it was to go: by the name
// the read came across, or as the destination finds it, else the staged
// file itself.
TEST(StagingTarget, AFileThatCannotBeWrittenNamesWhereItWasToGo) {
  test_support::TempDir dir;
  const fs::path missing = dir.path() / "no staging folder";
  const fs::path root = dir.path() / "vesko";
  StagingTarget target(missing,
                       [&](uint64_t record, const std::optional<std::string>& name) -> std::optional<fs::path> {
                         if (record == 2) return std::nullopt;
                         return root / (name ? *name : "found-" + std::to_string(record));
                       });
  const struct {
    uint64_t record;
    const char* name;
    fs::path named;
  } cases[] = {
      {0, "vesko.exe", root / "vesko.exe"},
      {1, nullptr, root / "found-1"},
      {2, nullptr, missing / "2"},
  };
  for (const auto& c : cases) {
    const auto sink = target.sink();
    if (c.name) sink->named(c.record, c.name);
    Status opened = sink->seek(c.record, 0);
    ASSERT_FALSE(opened) << c.record;
    const std::string error = opened.error().render();
    EXPECT_TRUE(error.starts_with("writing " + path_text(c.named) + ": ")) << c.record << ": " << error;
    EXPECT_TRUE(opened.error().os_code().has_value()) << c.record << ": " << error;
  }
}

}  // namespace
}  // namespace vesko
