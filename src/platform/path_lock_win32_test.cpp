#include "platform/path_lock.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/path_lock_name_win32.h"
#include "platform/windows_support.h"
#include "test_support/temp_dir.h"

namespace vesko::platform {
namespace {

std::wstring name_of(const std::filesystem::path& path) {
  auto name = path_lock_name(path);
  EXPECT_TRUE(name) << name.error().render();
  return name ? *name : L"";
}

TEST(PathLockName, OneNamePerFolderWhateverTheCaseOrSpelling) {
  const std::wstring name = name_of(L"C:\\Users\\\u00c4sa\\AppData\\Local\\Programs\\vesko");
  ASSERT_EQ(name.size(), std::wstring(L"Local\\vesko-setup-").size() + 16);
  EXPECT_TRUE(name.starts_with(L"Local\\vesko-setup-"));
  EXPECT_EQ(name.find_first_not_of(L"0123456789abcdef", 18), std::wstring::npos);
  for (const wchar_t* spelling :
       {L"c:\\users\\\u00e4sa\\appdata\\local\\programs\\VESKO", L"C:/Users/\u00c4sa/AppData/Local/Programs/vesko/",
        L"C:\\Users\\\u00c4sa\\AppData\\Local\\Programs\\x\\..\\vesko\\\\"}) {
    EXPECT_EQ(name_of(spelling), name) << utf16_to_utf8(spelling);
  }
  for (const wchar_t* other :
       {L"C:\\Users\\\u00c4sa\\AppData\\Local\\Programs", L"D:\\Users\\\u00c4sa\\AppData\\Local\\Programs\\vesko",
        L"C:\\Users\\\u00c4sa\\AppData\\Local\\Programs\\vesko\\bin"}) {
    EXPECT_NE(name_of(other), name) << utf16_to_utf8(other);
  }
}

TEST(PathLockName, ShortNamesOfExistingFoldersGiveTheLongNamesLock) {
  test_support::TempDir dir;
  const std::filesystem::path folder = dir.path() / L"a folder with a long name \u00e4";
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  std::wstring short_text(MAX_PATH, L'\0');
  const DWORD n = ::GetShortPathNameW(folder.c_str(), short_text.data(), MAX_PATH);
  ASSERT_GT(n, 0u);
  ASSERT_LT(n, DWORD{MAX_PATH});
  short_text.resize(n);
  if (std::filesystem::path(short_text).filename() == folder.filename()) GTEST_SKIP() << "no short names here";
  for (const wchar_t* below : {L"", L"vesko", L"vesko\\not\\there\\yet"}) {
    EXPECT_EQ(name_of(std::filesystem::path(short_text) / below), name_of(folder / below)) << utf16_to_utf8(below);
  }
}

// The folder under another drive letter: under Wine its Z:\ spelling (the
// host's own path), elsewhere a subst drive made for the test.
class OtherDrive {
 public:
  explicit OtherDrive(const std::filesystem::path& folder) {
    using UnixName = char*(CDECL*)(const wchar_t*);
    const auto unix_name = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (unix_name != nullptr) {
      char* host = unix_name(folder.c_str());
      if (host == nullptr) return;
      std::string text = host;
      ::HeapFree(::GetProcessHeap(), 0, host);
      // The prefix's C: is its drive_c folder (dosdevices\c: links to it).
      if (const auto at = text.find("/dosdevices/c:/"); at != std::string::npos) text.replace(at, 15, "/drive_c/");
      std::wstring spelled = L"Z:" + utf8_to_utf16(text);
      for (wchar_t& c : spelled) c = c == L'/' ? L'\\' : c;
      spelled_ = spelled;
      return;
    }
    const DWORD used = ::GetLogicalDrives();
    for (wchar_t letter = L'Z'; letter >= L'H'; --letter) {
      if (used & (1u << (letter - L'A'))) continue;
      const std::wstring drive{letter, L':'};
      if (!::DefineDosDeviceW(0, drive.c_str(), folder.c_str())) return;
      subst_ = drive;
      spelled_ = drive + L"\\";
      return;
    }
  }
  ~OtherDrive() {
    if (!subst_.empty()) ::DefineDosDeviceW(DDD_REMOVE_DEFINITION, subst_.c_str(), nullptr);
  }
  // The folder's other spelling, or empty when none could be made.
  const std::filesystem::path& spelled() const { return spelled_; }

 private:
  std::filesystem::path spelled_;
  std::wstring subst_;
};

TEST(PathLockName, OneFolderUnderTwoDriveLettersGetsOneLock) {
  test_support::TempDir dir;
  const std::filesystem::path folder = dir.path() / L"Programs \u00e4";
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  const OtherDrive other(folder);
  ASSERT_FALSE(other.spelled().empty()) << "no other spelling of " << utf16_to_utf8(folder.native());
  ASSERT_NE(name_of(other.spelled()), L"");
  ASSERT_NE(other.spelled().root_name(), folder.root_name()) << utf16_to_utf8(other.spelled().native());
  for (const wchar_t* below : {L"", L"vesko", L"vesko\\not\\there\\yet"}) {
    EXPECT_EQ(name_of(other.spelled() / below), name_of(folder / below)) << utf16_to_utf8(below);
  }
  EXPECT_NE(name_of(other.spelled() / L"vesko"), name_of(folder / L"other"));
}

TEST(PathLockName, AFolderBeyondMaxPathStillGetsALock) {
  std::filesystem::path deep = L"C:\\";
  for (int i = 0; i < 40; ++i) deep /= L"a-rather-long-folder-name";
  auto lock = try_lock_path(deep);
  ASSERT_TRUE(lock) << lock.error().render();
  EXPECT_TRUE(lock->has_value());
}

}  // namespace
}  // namespace vesko::platform
