// What the file services promise on every system; what only Windows does
// (sharing, attributes, its path forms) is in files_win32_test.cpp.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/path_text.h"
#include "test_support/file_links.h"
#include "test_support/file_text.h"
#include "test_support/os_codes.h"
#include "test_support/temp_dir.h"

namespace vesko::platform {
namespace {

using test_support::expect_os_error;
using test_support::link_kind_name;
using test_support::LinkKind;
using test_support::links_a_user_can_make;
using test_support::make_link;
using test_support::os_codes;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

// The span borrows the text's bytes, so the text must outlive it. The length comes from size()
// rather than a terminator, so a NUL inside the text counts as a byte.
std::span<const char> bytes_of(std::string_view text) { return {text.data(), text.size()}; }

// Drops the value and keeps only success or the error, so calls with different result types fit
// the one Status() signature of the failure table below.
template <class T>
Status status_of(const Result<T>& result) {
  if (!result) return std::unexpected(result.error());
  return {};
}

TEST(WriteFileShared, CreatesAndTruncatesInPlace) {
  TempDir dir;
  const auto file = dir / "data.bin";
  // The length is spelled out because the text holds a NUL: 22 letters and blanks, CR, LF, NUL and
  // x make 26 bytes. Built from the bare literal, the string would stop at 24.
  write_text(file, std::string("a longer first content\r\n\0x", 26));
  // Six bytes over 26: without truncation, the last 20 bytes of the first content would still
  // follow them.
  write_text(file, "short\n");
  EXPECT_EQ(read_text(file), "short\n");
  write_text(file, "");
  EXPECT_EQ(read_text(file), "");
}

TEST(Folders, CreateListAndRemoveATree) {
  TempDir dir;
  const auto deep = dir / "a" / "b" / "c";
  // Two parents are missing as well. On Windows the first try at "c" fails with "path not found",
  // and the folders are then made one by one from the top down.
  ASSERT_TRUE(platform::create_directories(deep).has_value());
  EXPECT_TRUE(platform::create_directories(deep).has_value());  // already there
  EXPECT_EQ(file_kind(deep), FileKind::Directory);
  // The bytes C3 A4 are one non-ASCII letter in UTF-8, so the name must survive the way into a
  // path and back. The dot also ends the hex escape, which would swallow a following hex digit.
  const auto non_ascii = dir / "a" / "b" / path_from_text("f\xC3\xA4.txt");
  write_text(non_ascii, "x");
  write_text(dir / "a" / "top.txt", "y");
  EXPECT_EQ(file_kind(dir / "a" / "top.txt"), FileKind::File);
  EXPECT_EQ(file_kind(dir / "a" / "none"), FileKind::Missing);

  auto listed = list_directory(dir / "a" / "b");
  ASSERT_TRUE(listed.has_value());
  std::vector<std::string> names;
  for (const auto& p : *listed) names.push_back(path_text(p));
  // A listing comes in the system's order, so it is sorted before comparing. "c" sorts before "f",
  // which puts the folder first in the expected list. "top.txt" is absent because it lies one
  // level higher.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{path_text(deep), path_text(non_ascii)}));

  ASSERT_TRUE(remove_tree(dir / "a").has_value());
  EXPECT_EQ(file_kind(dir / "a"), FileKind::Missing);
  EXPECT_TRUE(remove_tree(dir / "a").has_value());  // nothing left to remove
}

TEST(Folders, RemoveEmptyDirectoryLeavesOneThatHoldsAnything) {
  TempDir dir;
  ASSERT_TRUE(platform::create_directories(dir / "empty"));
  ASSERT_TRUE(platform::create_directories(dir / "full"));
  write_text(dir / "full" / "keep.txt", "mine");
  EXPECT_TRUE(remove_empty_directory(dir / "empty"));
  EXPECT_EQ(file_kind(dir / "empty"), FileKind::Missing);
  EXPECT_FALSE(remove_empty_directory(dir / "full"));
  // The refusal alone is not enough: the file must still be there, which rules out emptying the
  // folder before finding that it may not go.
  EXPECT_EQ(read_text(dir / "full" / "keep.txt"), "mine");
}

TEST(Files, ReadRenameAndFinalPath) {
  TempDir dir;
  const auto from = dir / "from.txt", to = dir / "to.txt";
  write_text(from, "moved");
  write_text(to, "replaced");
  ASSERT_TRUE(rename_file(from, to).has_value());
  EXPECT_EQ(read_text(to), "moved");
  EXPECT_EQ(file_kind(from), FileKind::Missing);

  auto resolved = final_path(to);
  ASSERT_TRUE(resolved.has_value()) << resolved.error().render();
  EXPECT_TRUE(resolved->is_absolute()) << path_text(*resolved);
  // Only the last part is compared. The folder part may differ from the temporary folder's own
  // spelling once the system has resolved links in it.
  EXPECT_EQ(resolved->filename(), "to.txt");
  EXPECT_EQ(read_text(*resolved), "moved");
}

// Each failure carries the system's code for it and its words.
TEST(Files, FailuresCarryTheSystemsCodes) {
  TempDir dir;
  write_text(dir / "wheels", "a plain file");
  ASSERT_TRUE(platform::create_directories(dir / "folder").has_value());
  write_text(dir / "removed.txt", "x");
  // Made and then removed, so the folder surely exists and only the name is missing. That sets
  // "file not found" apart from the "path not found" of the missing folder.
  ASSERT_TRUE(remove_file(dir / "removed.txt").has_value());
  const auto& codes = os_codes();
  const struct {
    const char* what;
    // Run only in the loop below, not while the table is built. The lambdas hold the folder by
    // reference, so they must not outlive this test.
    std::function<Status()> attempt;
    int code;
  } cases[] = {
      {"writing into a missing folder", [&] { return write_file_shared(dir / "missing" / "file.txt", bytes_of("x")); },
       codes.path_not_found},
      {"writing a folder as a file", [&] { return write_file_shared(dir / "folder", bytes_of("x")); },
       codes.folder_opened_as_file},
      {"making a folder where a file is", [&] { return platform::create_directories(dir / "wheels"); },
       codes.file_in_the_way},
      {"removing a missing file", [&] { return remove_file(dir / "removed.txt"); }, codes.file_not_found},
      {"reading a missing file", [&] { return status_of(read_file(dir / "removed.txt")); }, codes.file_not_found},
      {"resolving a missing file", [&] { return status_of(final_path(dir / "removed.txt")); }, codes.file_not_found},
      {"creating a new file where one is", [&] { return status_of(OutputFile::create_new(dir / "wheels")); },
       codes.file_exists},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Status result = c.attempt();
    // An attempt that succeeds ends the whole test here, since there is no error to read in the
    // lines after it.
    ASSERT_FALSE(result);
    expect_os_error(result.error(), c.code);
    EXPECT_FALSE(is_busy(result.error()));
    // Checked both ways: the two "missing" codes must count as not found, and the codes for a
    // folder opened as a file, a file in the way or an existing file must not.
    EXPECT_EQ(is_not_found(result.error()), c.code == codes.file_not_found || c.code == codes.path_not_found);
  }
  EXPECT_EQ(read_text(dir / "wheels"), "a plain file");
  // A missing folder listed: "not found", whether of the path or the file.
  auto listed = list_directory(dir / "missing");
  // On Windows a search that finds no file counts as an empty folder only if the folder exists, so
  // a missing one must still come back as a failure.
  ASSERT_FALSE(listed);
  EXPECT_TRUE(listed.error().os_code() == codes.path_not_found || listed.error().os_code() == codes.file_not_found)
      << listed.error().render();
}

// A new file is made only where nothing is: a link that someone placed at
// its name is refused, never written through, dangling or not.
TEST(OutputFile, CreateNewNeverWritesThroughALinkAtTheName) {
  TempDir dir;
  write_text(dir / "victim", "kept");
  std::vector<std::filesystem::path> links;
  for (const LinkKind kind : links_a_user_can_make()) {
    links.push_back(dir / (std::string(link_kind_name(kind)) + ".exe"));
    ASSERT_FALSE(make_link(kind, dir / "victim", links.back())) << link_kind_name(kind);
    // Only a symbolic link can point to nothing; a hard link needs an existing file.
    if (kind == LinkKind::Symbolic) {
      links.push_back(dir / "dangling.exe");
      ASSERT_FALSE(make_link(kind, dir / "nowhere", links.back()));
    }
  }
  for (const auto& link : links) {
    auto writer = OutputFile::create_new(link);
    ASSERT_FALSE(writer) << link.filename();
    expect_os_error(writer.error(), os_codes().file_exists);
  }
  EXPECT_EQ(read_text(dir / "victim"), "kept");
  // Creating through the dangling link would have made this file, so its absence shows that the
  // link was not followed.
  EXPECT_EQ(file_kind(dir / "nowhere"), FileKind::Missing);
}

// A link inside a tree goes as itself: removing, renaming or walking the
// tree never reaches what it points to. A hard link is a file of its own
// name; a symbolic link (to a file, a folder, or nowhere) is a link.
TEST(Links, AreRemovedAndRenamedAsThemselves) {
  TempDir dir;
  ASSERT_TRUE(platform::create_directories(dir / "outside" / "inner"));
  write_text(dir / "outside" / "data", "kept");
  write_text(dir / "outside" / "inner" / "more", "kept");
  ASSERT_TRUE(platform::create_directories(dir / "tree" / "sub"));
  std::vector<std::filesystem::path> links;
  for (const LinkKind kind : links_a_user_can_make()) {
    const std::filesystem::path link = dir / "tree" / "sub" / link_kind_name(kind);
    ASSERT_FALSE(make_link(kind, dir / "outside" / "data", link)) << link_kind_name(kind);
    EXPECT_EQ(is_link_or_mount_point(link), kind == LinkKind::Symbolic) << link_kind_name(kind);
    // Hard links stay out of the list, which is therefore empty where the user can make no
    // symbolic link. The checks and the rename below then have nothing to do.
    if (kind != LinkKind::Symbolic) continue;
    links.push_back(link);
    std::error_code failed;
    // A link to a folder is made by its own call because Windows tells links to folders from links
    // to files. This overload reports through the error code and does not throw.
    std::filesystem::create_directory_symlink(dir / "outside", dir / "tree" / "sub" / "folder link", failed);
    ASSERT_FALSE(failed);
    ASSERT_FALSE(make_link(kind, dir / "nowhere", dir / "tree" / "sub" / "dangling"));
    links.push_back(dir / "tree" / "sub" / "folder link");
    links.push_back(dir / "tree" / "sub" / "dangling");
  }
  for (const auto& link : links) {
    EXPECT_TRUE(is_link_or_mount_point(link)) << link.filename();
    // This matters most for the folder link: its target is a directory, and a walk that took the
    // link for one would go on into "outside".
    EXPECT_FALSE(is_plain_directory(link)) << link.filename();
    EXPECT_TRUE(probe_link_movable(link)) << link.filename();
  }
  EXPECT_FALSE(is_link_or_mount_point(dir / "tree" / "sub"));
  EXPECT_FALSE(is_link_or_mount_point(dir / "outside" / "data"));
  EXPECT_FALSE(is_link_or_mount_point(dir / "missing"));
  if (!links.empty()) {
    // The first link is the one to "data". Its new name is still inside "tree", so the removal
    // below meets a renamed link too.
    ASSERT_TRUE(rename_file(links.front(), dir / "tree" / "renamed"));
    EXPECT_TRUE(is_link_or_mount_point(dir / "tree" / "renamed"));
  }
  ASSERT_TRUE(remove_tree(dir / "tree"));
  EXPECT_FALSE(name_in_use(dir / "tree"));
  // Removing the hard link takes away one name of the file; the content stays under this one. The
  // file below would be lost if the folder link were walked.
  EXPECT_EQ(read_text(dir / "outside" / "data"), "kept");
  EXPECT_EQ(read_text(dir / "outside" / "inner" / "more"), "kept");
}

}  // namespace
}  // namespace vesko::platform

namespace vesko::platform {
namespace {

// A pending file is nothing at its name until it is kept, and nothing at all
// once closed without being kept.
TEST(PendingFile, IsKeptWholeOrLeavesNothing) {
  for (const bool kept : {false, true}) {
    SCOPED_TRACE(kept ? "kept" : "closed");
    test_support::TempDir dir;
    const auto path = dir / "vesko-setup-0.2.0.exe";
    auto file = OutputFile::create_pending(path);
    ASSERT_TRUE(file) << file.error().render();
    const std::string_view text = "MZ whole installer";
    ASSERT_TRUE(file->write({reinterpret_cast<const unsigned char*>(text.data()), text.size()}));
    // keep() has to come before close(): on Windows the file is marked for deletion from the
    // start, and closing its last handle with the mark still set deletes it.
    if (kept) {
      ASSERT_TRUE(file->keep(path));
    }
    ASSERT_TRUE(file->close());
    auto entries = list_directory(dir.path());
    ASSERT_TRUE(entries) << entries.error().render();
    if (kept) {
      // Exactly one entry, so no helper file is left beside the kept one.
      ASSERT_EQ(entries->size(), 1u);
      EXPECT_EQ(test_support::read_text(path), text);
    } else {
      EXPECT_TRUE(entries->empty());
    }
  }
}

// Something at the name already: nothing is written through it or over it.
TEST(PendingFile, NeverReplacesWhatIsAtItsName) {
  test_support::TempDir dir;
  const auto path = dir / "taken.exe";
  test_support::write_text(path, "someone's");
  auto file = OutputFile::create_pending(path);
  // The refusal may come at either step. On Windows create_pending() already fails, because it
  // opens only a name that nothing holds; where it succeeds, keep() must refuse.
  if (file) {
    EXPECT_FALSE(file->keep(path));
    (void)file->close();
  }
  EXPECT_EQ(test_support::read_text(path), "someone's");
}

// Replacements written side by side take their names only when placed; one
// given up leaves the file at its name as it was, and nothing beside it.
TEST(FileReplacement, TakesItsNameOnlyWhenPlaced) {
  test_support::TempDir dir;
  test_support::write_text(dir / "latest.json", "old manifest");
  test_support::write_text(dir / "latest.json.sig", "old signature");
  {
    auto manifest = FileReplacement::write(dir / "latest.json", "new manifest");
    ASSERT_TRUE(manifest) << manifest.error().render();
    auto signature = FileReplacement::write(dir / "latest.json.sig", "new signature");
    ASSERT_TRUE(signature) << signature.error().render();
    // Written but not yet placed: the new bytes lie in a file of their own, and readers still see
    // the old ones.
    EXPECT_EQ(test_support::read_text(dir / "latest.json.sig"), "old signature");
    ASSERT_TRUE(signature->place());
  }
  EXPECT_EQ(test_support::read_text(dir / "latest.json"), "old manifest");
  EXPECT_EQ(test_support::read_text(dir / "latest.json.sig"), "new signature");
  auto entries = list_directory(dir.path());
  ASSERT_TRUE(entries) << entries.error().render();
  // Two entries mean that neither new file is left: the signature's was renamed into place, and
  // the manifest's went when its object left the block unplaced.
  EXPECT_EQ(entries->size(), 2u);
}

TEST(WriteWholeLeftovers, AreTheNamesAWriteTakesBeforeItsRename) {
  // The first try takes ".new" without a number and later ones count from 2, up to 100 at most.
  for (const char* name : {"VERSION.new", "VERSION.new-2", "VERSION.new-100"})
    EXPECT_TRUE(is_write_whole_leftover(name, "VERSION")) << name;
  // Names that no write makes: 1 is never spelled out, numbers carry no leading zero, 101 is past
  // the last try, and letter case counts.
  for (const char* name : {"VERSION", "VERSION.new-1", "VERSION.new-02", "VERSION.new-101", "VERSION.new-",
                           "VERSION.new2", "VERSION.new-2.txt", "VERSION.old", "notes.new", "VERSION.NEW"})
    EXPECT_FALSE(is_write_whole_leftover(name, "VERSION")) << name;

  // Only those go; a link among them goes as a link.
  test_support::TempDir dir;
  test_support::write_text(dir / "outside.txt", "kept");
  for (const char* name : {"VERSION", "VERSION.new", "VERSION.new-7", "VERSION.new-0", "VERSION.txt"})
    test_support::write_text(dir / name, name);
  const std::vector<LinkKind> kinds = links_a_user_can_make();
  ASSERT_FALSE(kinds.empty());
  // The number 3 makes the link's name a leftover, so it must go while the file it leads to stays.
  ASSERT_FALSE(make_link(kinds.front(), dir / "outside.txt", dir / "VERSION.new-3"));
  ASSERT_TRUE(remove_write_whole_leftovers(dir / "VERSION"));
  auto entries = list_directory(dir.path());
  ASSERT_TRUE(entries) << entries.error().render();
  std::vector<std::string> names;
  for (const auto& entry : *entries) names.push_back(path_text(entry.filename()));
  std::ranges::sort(names);
  // Gone are ".new", ".new-7" and the link ".new-3". The number 0 is never used by a write, so
  // that file stays.
  EXPECT_EQ(names, (std::vector<std::string>{"VERSION", "VERSION.new-0", "VERSION.txt", "outside.txt"}));
  EXPECT_EQ(read_text(dir / "outside.txt"), "kept");
}

}  // namespace
}  // namespace vesko::platform
