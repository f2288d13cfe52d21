/*
 * Checks the Windows file helpers against real files in a temporary folder: shared writes, the
 * probe for a movable file, folder creation and removal, final paths and system error texts. Where
 * a test needs a conflict, hold() keeps a second handle open with a chosen sharing mode while the
 * helper runs; the end of the block closes it, and the call is then repeated and must succeed.
 * Failures are compared by Windows code, and is_busy() must tell a sharing conflict from denied
 * access.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include "platform/path_text.h"
#include "platform/windows_support.h"
#include "test_support/file_text.h"
#include "test_support/os_codes.h"
#include "test_support/temp_dir.h"

namespace vesko::platform {
namespace {

using test_support::expect_os_error;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

// The span borrows the text, so the characters must outlive the call it is passed to; string
// literals do.
std::span<const char> bytes_of(std::string_view text) { return {text.data(), text.size()}; }

// Another process's hold on a file, opened with the given sharing.
Handle hold(const std::filesystem::path& path, DWORD access, DWORD share) {
  // Windows checks sharing per handle, so one opened in this process conflicts just as another
  // process's would. The backup flag also lets a folder be opened. A missing path gives an invalid
  // handle, hence the valid() checks in the tests.
  return Handle(::CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                              nullptr));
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
  // The refused write must fail before it truncates anything.
  EXPECT_EQ(read_text(file), "old");
  // Holders that share writing do not get in the way.
  Handle sharing = hold(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  ASSERT_TRUE(sharing.valid());
  EXPECT_TRUE(write_file_shared(file, bytes_of("new")).has_value());
  EXPECT_EQ(read_text(file), "new");
}

TEST(ProbeMovable, FileHeldWithoutDeleteSharingIsBusyAndStaysPut) {
  TempDir dir;
  const auto file = dir / L"vesko-setup.exe";
  write_text(file, "setup");
  {
    // Reading and writing are shared here, so only a request for delete access, which a rename
    // needs, meets the conflict.
    Handle held = hold(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_TRUE(held.valid());
    const Status probed = probe_movable(file);
    ASSERT_FALSE(probed);
    expect_os_error(probed.error(), 32);
    EXPECT_TRUE(is_busy(probed.error()));
  }
  Handle sharing = hold(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  ASSERT_TRUE(sharing.valid());
  EXPECT_TRUE(probe_movable(file).has_value());
  // A successful probe must leave the file under its own name with its contents intact.
  EXPECT_EQ(read_text(file), "setup");
  expect_os_error(probe_movable(dir / L"missing.exe").error(), 2);
}

TEST(WriteFileShared, HiddenFileIsWrittenAndStaysHidden) {
  TempDir dir;
  const auto file = dir / L"hidden.txt";
  write_text(file, "old contents");
  ASSERT_TRUE(::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_HIDDEN));
  // CreateFileW with CREATE_ALWAYS is denied on a hidden file unless the hidden attribute is
  // passed as well, so a write that recreated the file that way would fail here.
  ASSERT_TRUE(write_file_shared(file, bytes_of("new")).has_value());
  // The new text is shorter on purpose: without truncation the file would read "new contents".
  EXPECT_EQ(read_text(file), "new");
  EXPECT_NE(::GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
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
  // The attribute is cleared before the first assertion, because a failing ASSERT returns at once
  // and Windows does not delete a read-only file.
  const Status written = write_file_shared(file, bytes_of("new"));
  ::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
  ASSERT_FALSE(written);
  expect_os_error(written.error(), 5);
  EXPECT_FALSE(is_busy(written.error()));
  EXPECT_EQ(read_text(file), "old");
}

TEST(Folders, FailuresCarryWindowsCodes) {
  TempDir dir;
  write_text(dir / L"wheels", "a plain file");
  // A folder below a file.
  auto made = platform::create_directories(dir / L"wheels\\sub");
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().os_code() == ERROR_ALREADY_EXISTS || made.error().os_code() == ERROR_PATH_NOT_FOUND)
      << made.error().render();

  // A file in the tree that another process holds without delete sharing.
  ASSERT_TRUE(platform::create_directories(dir / L"tree\\sub").has_value());
  write_text(dir / L"tree\\sub\\held.txt", "x");
  {
    Handle held = hold(dir / L"tree\\sub\\held.txt", GENERIC_READ, FILE_SHARE_READ);
    ASSERT_TRUE(held.valid());
    const Status removed = remove_tree(dir / L"tree");
    ASSERT_FALSE(removed);
    EXPECT_TRUE(removed.error().os_code() == ERROR_SHARING_VIOLATION ||
                removed.error().os_code() == ERROR_ACCESS_DENIED)
        << removed.error().render();
  }
  // The failed attempt may already have removed part of the tree; a second call must still finish
  // the job.
  EXPECT_TRUE(remove_tree(dir / L"tree").has_value());
}

TEST(Files, FinalPathIsTheDriveLetterForm) {
  TempDir dir;
  write_text(dir / L"to.txt", "x");
  auto resolved = final_path(dir / L"to.txt");
  ASSERT_TRUE(resolved.has_value()) << resolved.error().render();
  const std::wstring& text = resolved->native();
  EXPECT_FALSE(text.starts_with(L"\\\\?\\")) << path_text(*resolved);
  // More than three characters means that something follows the drive root, as in "C:\x".
  EXPECT_TRUE(text.size() > 3 && text[1] == L':' && text[2] == L'\\') << path_text(*resolved);
}

TEST(OsError, RendersTheSystemsTextAndCode) {
  for (const DWORD code : {2u, 5u, 32u, 183u}) {
    const SetupError error = win32_error(code);
    expect_os_error(error, static_cast<int>(code));
  }
}

}  // namespace
}  // namespace vesko::platform
