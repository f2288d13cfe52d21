#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/windows_support.h"
#include "test_support/file_text.h"
#include "test_support/temp_dir.h"

namespace vesko::platform {
namespace {

using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

std::span<const char> bytes_of(std::string_view text) { return {text.data(), text.size()}; }

// Another process's hold on a file, opened with the given sharing.
Handle hold(const std::filesystem::path& path, DWORD access, DWORD share) {
  return Handle(::CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

void expect_os_error(const SetupError& error, int code) {
  EXPECT_EQ(error.os_code(), code) << error.render();
  const std::string suffix = " (os error " + std::to_string(code) + ")";
  const std::string rendered = error.render();
  ASSERT_GT(rendered.size(), suffix.size());
  EXPECT_TRUE(rendered.ends_with(suffix)) << rendered;
  // The system's words, without the line break FormatMessageW ends them with.
  const char before = rendered[rendered.size() - suffix.size() - 1];
  EXPECT_FALSE(before == '\n' || before == '\r' || before == ' ') << rendered;
}

TEST(WriteFileShared, CreatesAndTruncatesInPlace) {
  TempDir dir;
  const auto file = dir / L"data.bin";
  write_text(file, std::string("a longer first content\r\n\0x", 26));
  write_text(file, "short\n");
  EXPECT_EQ(read_text(file), "short\n");
  write_text(file, "");
  EXPECT_EQ(read_text(file), "");
}

TEST(WriteFileShared, FileHeldWithoutWriteSharingIsBusy) {
  TempDir dir;
  const auto file = dir / L"vesko.exe";
  write_text(file, "old");
  {
    Handle held = hold(file, GENERIC_READ, FILE_SHARE_READ);
    ASSERT_TRUE(held.valid());
    const Status written = write_file_shared(file, bytes_of("new"));
    ASSERT_FALSE(written);
    expect_os_error(written.error(), 32);
    EXPECT_TRUE(is_busy(written.error()));
  }
  EXPECT_EQ(read_text(file), "old");
  // Holders that share writing do not get in the way.
  Handle sharing = hold(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  ASSERT_TRUE(sharing.valid());
  EXPECT_TRUE(write_file_shared(file, bytes_of("new")).has_value());
  EXPECT_EQ(read_text(file), "new");
}

TEST(WriteFileShared, HiddenFileIsWrittenAndStaysHidden) {
  TempDir dir;
  const auto file = dir / L"hidden.txt";
  write_text(file, "old contents");
  ASSERT_TRUE(::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(write_file_shared(file, bytes_of("new")).has_value());
  EXPECT_EQ(read_text(file), "new");
  EXPECT_NE(::GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
}

TEST(WriteFileShared, AccessDeniedFailsAtOnceAndIsNotBusy) {
  TempDir dir;
  // A folder cannot be opened as a file for writing.
  ASSERT_TRUE(platform::create_directories(dir / L"folder").has_value());
  const Status into_folder = write_file_shared(dir / L"folder", bytes_of("new"));
  ASSERT_FALSE(into_folder);
  expect_os_error(into_folder.error(), 5);
  EXPECT_FALSE(is_busy(into_folder.error()));
}

TEST(WriteFileShared, ReadOnlyFileIsAccessDenied) {
  TempDir dir;
  const auto file = dir / L"readonly.txt";
  write_text(file, "old");
  ASSERT_TRUE(::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
  {
    // Wine keeps the attribute as Unix permissions, which do not stop root.
    Handle probe(::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, 0, nullptr));
    if (probe.valid()) {
      probe.reset();
      ::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
      GTEST_SKIP() << "this system lets the read-only file be opened for writing";
    }
  }
  const Status written = write_file_shared(file, bytes_of("new"));
  ::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
  ASSERT_FALSE(written);
  expect_os_error(written.error(), 5);
  EXPECT_FALSE(is_busy(written.error()));
  EXPECT_EQ(read_text(file), "old");
}

TEST(WriteFileShared, MissingFolderIsTheSystemsError) {
  TempDir dir;
  const Status written = write_file_shared(dir / L"missing\\file.txt", bytes_of("x"));
  ASSERT_FALSE(written);
  expect_os_error(written.error(), 3);
}

TEST(Folders, CreateListAndRemoveATree) {
  TempDir dir;
  const auto deep = dir / L"a\\b\\c";
  ASSERT_TRUE(platform::create_directories(deep).has_value());
  EXPECT_TRUE(platform::create_directories(deep).has_value());  // already there
  EXPECT_EQ(file_kind(deep), FileKind::Directory);
  write_text(dir / L"a\\b\\f\u00e4.txt", "x");
  write_text(dir / L"a\\top.txt", "y");
  EXPECT_EQ(file_kind(dir / L"a\\top.txt"), FileKind::File);
  EXPECT_EQ(file_kind(dir / L"a\\none"), FileKind::Missing);

  auto listed = list_directory(dir / L"a\\b");
  ASSERT_TRUE(listed.has_value());
  std::vector<std::string> names;
  for (const auto& p : *listed) names.push_back(path_text(p));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{path_text(dir / L"a\\b\\c"), path_text(dir / L"a\\b\\f\u00e4.txt")}));

  ASSERT_TRUE(remove_tree(dir / L"a").has_value());
  EXPECT_EQ(file_kind(dir / L"a"), FileKind::Missing);
  EXPECT_TRUE(remove_tree(dir / L"a").has_value());  // nothing left to remove
}

TEST(Folders, FailuresCarryWindowsCodes) {
  TempDir dir;
  write_text(dir / L"wheels", "a plain file");
  // A folder where a file is.
  auto made = platform::create_directories(dir / L"wheels");
  ASSERT_FALSE(made);
  expect_os_error(made.error(), ERROR_ALREADY_EXISTS);
  made = platform::create_directories(dir / L"wheels\\sub");
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().os_code() == ERROR_ALREADY_EXISTS || made.error().os_code() == ERROR_PATH_NOT_FOUND)
      << made.error().render();

  auto listed = list_directory(dir / L"missing");
  ASSERT_FALSE(listed);
  EXPECT_TRUE(listed.error().os_code() == ERROR_PATH_NOT_FOUND || listed.error().os_code() == ERROR_FILE_NOT_FOUND)
      << listed.error().render();

  // A file in the tree that another process holds without delete sharing.
  ASSERT_TRUE(platform::create_directories(dir / L"tree\\sub").has_value());
  write_text(dir / L"tree\\sub\\held.txt", "x");
  {
    Handle held = hold(dir / L"tree\\sub\\held.txt", GENERIC_READ, FILE_SHARE_READ);
    ASSERT_TRUE(held.valid());
    const Status removed = remove_tree(dir / L"tree");
    ASSERT_FALSE(removed);
    EXPECT_TRUE(removed.error().os_code() == ERROR_SHARING_VIOLATION || removed.error().os_code() == ERROR_ACCESS_DENIED)
        << removed.error().render();
  }
  EXPECT_TRUE(remove_tree(dir / L"tree").has_value());
}

TEST(Files, ReadRenameRemoveAndFinalPath) {
  TempDir dir;
  const auto from = dir / L"from.txt", to = dir / L"to.txt";
  write_text(from, "moved");
  write_text(to, "replaced");
  ASSERT_TRUE(rename_file(from, to).has_value());
  EXPECT_EQ(read_text(to), "moved");
  EXPECT_EQ(file_kind(from), FileKind::Missing);

  auto resolved = final_path(to);
  ASSERT_TRUE(resolved.has_value()) << resolved.error().render();
  const std::wstring& text = resolved->native();
  EXPECT_FALSE(text.starts_with(L"\\\\?\\")) << path_text(*resolved);
  EXPECT_TRUE(text.size() > 3 && text[1] == L':' && text[2] == L'\\') << path_text(*resolved);
  EXPECT_EQ(resolved->filename(), L"to.txt");
  EXPECT_EQ(read_text(*resolved), "moved");

  ASSERT_TRUE(remove_file(to).has_value());
  const Status again = remove_file(to);
  ASSERT_FALSE(again);
  expect_os_error(again.error(), ERROR_FILE_NOT_FOUND);
  auto unread = read_file(to);
  ASSERT_FALSE(unread);
  expect_os_error(unread.error(), ERROR_FILE_NOT_FOUND);
  auto unresolved = final_path(to);
  ASSERT_FALSE(unresolved);
  expect_os_error(unresolved.error(), ERROR_FILE_NOT_FOUND);
}

TEST(OsError, RendersTheSystemsTextAndCode) {
  for (const DWORD code : {2u, 5u, 32u, 183u}) {
    const SetupError error = win32_error(code);
    expect_os_error(error, static_cast<int>(code));
  }
}

}  // namespace
}  // namespace vesko::platform
