#include "platform/files.h"

#include <sys/stat.h>

#include <algorithm>

#include "platform/memory.h"
#include "platform/path_text.h"
#include "platform/windows_support.h"

// Plain Win32 calls rather than std::filesystem: libstdc++ on mingw reports
// its failures as errno values ("Permission denied", 13), while the program
// reports the system's own codes and texts ("Access is denied.", 5).

namespace vesko::platform {
namespace {

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The search pattern for every entry of a folder.
std::wstring all_entries_of(const std::filesystem::path& folder) {
  std::wstring pattern = folder.native();
  if (!pattern.empty() && !is_separator(pattern.back())) pattern += L'\\';
  pattern += L'*';
  return pattern;
}

bool is_dot_entry(const wchar_t* name) {
  return (name[0] == L'.' && name[1] == L'\0') || (name[0] == L'.' && name[1] == L'.' && name[2] == L'\0');
}

// Whether the name's final path is elsewhere than `folder_final` (its
// folder's final path) joined with its name: a link that shows no reparse
// mark (Wine's view of a Unix link) gives itself away so.
bool leads_elsewhere(const std::filesystem::path& path, const std::filesystem::path& folder_final);

// Renames a link as itself, or fails where the system would rename its target.
Status rename_link(const std::filesystem::path& from, const std::filesystem::path& to);

// A folder listing under way; FindFirstFileExW gives INVALID_HANDLE_VALUE for none.
struct SearchTraits {
  using Value = HANDLE;
  static bool is_none(HANDLE handle) { return handle == INVALID_HANDLE_VALUE; }
  static bool close(HANDLE handle) { return ::FindClose(handle) != 0; }
};
using Search = OwnedHandle<SearchTraits>;

// Calls `visit` for every entry of the folder but "." and "..", in the order
// the system lists them.
template <class Visit>
Status for_each_entry(const std::filesystem::path& folder, Visit visit) {
  WIN32_FIND_DATAW data;
  Search search(::FindFirstFileExW(all_entries_of(folder).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH));
  if (!search.valid()) {
    const DWORD code = ::GetLastError();
    // An empty drive root has not even "." to list.
    if (code == ERROR_FILE_NOT_FOUND && file_kind(folder) == FileKind::Directory) return {};
    return std::unexpected(win32_error(code));
  }
  do {
    if (is_dot_entry(data.cFileName)) continue;
    VESKO_TRY(visit(data));
  } while (::FindNextFileW(search.get(), &data));
  if (::GetLastError() != ERROR_NO_MORE_FILES) return fail_last_error();
  return {};
}

Status remove_tree_inside(const std::filesystem::path& folder) {
  // The folder's final path once; each entry's is held against it.
  const auto folder_final = final_path(folder);
  return for_each_entry(folder, [&](const WIN32_FIND_DATAW& entry) -> Status {
    const std::filesystem::path path = folder / entry.cFileName;
    const bool link = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
                      (folder_final ? leads_elsewhere(path, *folder_final) : is_link_or_mount_point(path));
    // A link goes as a link; what it points to stays.
    if (link) return remove_link(path);
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      VESKO_TRY(remove_tree_inside(path));
      if (!::RemoveDirectoryW(path.c_str())) return fail_last_error();
    } else if (!::DeleteFileW(path.c_str())) {
      return fail_last_error();
    }
    return {};
  });
}

Status write_all(HANDLE file, std::span<const char> bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) return fail_last_error();
    if (written == 0) return std::unexpected(SetupError::from_cause("failed to write whole buffer"));
    bytes = bytes.subspan(written);
  }
  return {};
}

}  // namespace

FileKind file_kind(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return FileKind::Missing;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return FileKind::Other;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::Directory : FileKind::File;
  // A link: what it points to decides, and a dangling link names nothing.
  Handle target(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!target.valid()) return FileKind::Missing;
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(target.get(), &info)) return FileKind::Missing;
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::Directory : FileKind::File;
}

Status create_directories(const std::filesystem::path& path) {
  // The folder itself first (its parent most often exists); else each
  // folder from the top down, in a loop over the text: no recursion and no
  // path object per level, so no depth can exhaust the stack, and the first
  // level the system refuses ends it.
  const std::wstring& full = path.native();
  if (::CreateDirectoryW(full.c_str(), nullptr)) return {};
  DWORD code = ::GetLastError();
  // An existing folder is fine whatever the system said about it (a drive
  // root answers "Access is denied."); a file of that name is not.
  if (code != ERROR_PATH_NOT_FOUND) {
    if (file_kind(path) == FileKind::Directory) return {};
    return std::unexpected(win32_error(code));
  }
  const size_t root = path.root_path().native().size();
  for (size_t end = full.find_first_of(L"\\/", root);; end = full.find_first_of(L"\\/", end + 1)) {
    const std::wstring prefix = full.substr(0, end);
    if (!prefix.empty() && !is_separator(prefix.back()) && !::CreateDirectoryW(prefix.c_str(), nullptr)) {
      code = ::GetLastError();
      if (file_kind(prefix) != FileKind::Directory) return std::unexpected(win32_error(code));
    }
    if (end == std::wstring::npos) return {};
  }
}

Status remove_tree(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};  // nothing to remove
    return std::unexpected(win32_error(code));
  }
  if (is_link_or_mount_point(path)) return remove_link(path);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    if (!::DeleteFileW(path.c_str())) return fail_last_error();
    return {};
  }
  VESKO_TRY(remove_tree_inside(path));
  if (!::RemoveDirectoryW(path.c_str())) return fail_last_error();
  return {};
}

Result<std::vector<std::filesystem::path>> list_directory(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> entries;
  VESKO_TRY(for_each_entry(path, [&](const WIN32_FIND_DATAW& entry) -> Status {
    entries.push_back(path / entry.cFileName);
    return {};
  }));
  return entries;
}

Status write_file_shared(const std::filesystem::path& path, std::span<const char> bytes) {
  // OPEN_ALWAYS, then truncation: CREATE_ALWAYS would replace the file's
  // attributes, and fails outright on a hidden or system file. Only a file
  // that held bytes is truncated: emptying a file that was just made, or was
  // empty, would cost a flush at close on file systems that guard a
  // truncate-then-rewrite (Wine turns SetEndOfFile into ftruncate).
  Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, SHARE_ALL, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr));
  if (!file.valid()) return fail_last_error();
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size)) return fail_last_error();
    if (size.QuadPart != 0 && !::SetEndOfFile(file.get())) return fail_last_error();
  }
  VESKO_TRY(write_all(file.get(), bytes));
  if (!file.close()) return fail_last_error();
  return {};
}

Status append_to_file(const std::filesystem::path& path, std::string_view bytes) {
  // FILE_APPEND_DATA alone: every write goes to the end of the file as it
  // is then, whoever else appends.
  Handle file(::CreateFileW(path.c_str(), FILE_APPEND_DATA, SHARE_ALL, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return fail_last_error();
  VESKO_TRY(write_all(file.get(), bytes));
  if (!file.close()) return fail_last_error();
  return {};
}

Status read_file_in_pieces(const std::filesystem::path& path, std::span<char> buffer,
                           const std::function<void(std::span<const char>)>& consume) {
  Handle file(::CreateFileW(path.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr));
  if (!file.valid()) return fail_last_error();
  for (;;) {
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(buffer.size(), 1u << 30));
    if (!::ReadFile(file.get(), buffer.data(), want, &got, nullptr)) return fail_last_error();
    if (got == 0) return {};
    consume(buffer.first(got));
  }
}

// As the C++ library reads a name without following it on this system (its
// symlink_status): the C runtime's stat. Called directly, it keeps the
// library's file operations, and the stream and locale code they bring,
// out of the program.
bool name_in_use(const std::filesystem::path& path) {
  struct _stat64 info {};
  return ::_wstat64(path.c_str(), &info) == 0;
}

Result<ByteBuffer> read_file(const std::filesystem::path& path) {
  Handle file(::CreateFileW(path.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr));
  if (!file.valid()) return fail_last_error();
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size)) return fail_last_error();
  // The size is a hint: fill it in place (no reallocation and copy of a large
  // file), then take whatever the file has grown by since.
  ByteBuffer bytes(static_cast<size_t>(size.QuadPart));
  advise_large_buffer(bytes.data(), bytes.size());
  size_t filled = 0;
  while (filled < bytes.size()) {
    const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - filled, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(file.get(), bytes.data() + filled, want, &got, nullptr)) return fail_last_error();
    if (got == 0) break;
    filled += got;
  }
  bytes.resize(filled);
  char more[16 * 1024];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file.get(), more, sizeof more, &got, nullptr)) return fail_last_error();
    if (got == 0) return bytes;
    bytes.insert(bytes.end(), more, more + got);
  }
}

Result<std::filesystem::path> absolute_path(const std::filesystem::path& path) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (n == 0) return fail_last_error();
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(std::move(buffer));
    }
    buffer.resize(n);
  }
}

Result<std::filesystem::path> shown_absolute_path(const std::filesystem::path& path) {
  std::filesystem::path absolute = VESKO_TRY(absolute_path(path));
  const std::wstring_view text = absolute.native();
  const std::wstring_view prefix = L"\\\\?\\", unc = L"UNC\\";
  if (!text.starts_with(prefix)) return absolute;
  std::wstring_view rest = text.substr(prefix.size());
  const std::wstring plain = rest.starts_with(unc) ? L"\\\\" + std::wstring(rest.substr(unc.size()))
                                                   : std::wstring(rest);
  // The prefix also keeps names that the plain form would change (a trailing
  // dot or blank, "..", a device name): such a path keeps it.
  auto normalised = absolute_path(plain);
  if (!normalised || normalised->native() != plain) return absolute;
  return normalised;
}

Result<std::filesystem::path> final_path(const std::filesystem::path& path) {
  Handle file(::CreateFileW(path.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return fail_last_error();
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return fail_last_error();
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.resize(n);  // n counts the terminator when the buffer was too small
  }
  // The system answers in the \\?\C:\... form; a plain drive path reads the
  // same without the prefix and is what users know.
  const std::wstring_view prefix = L"\\\\?\\";
  if (buffer.size() >= prefix.size() + 3 && std::wstring_view(buffer).starts_with(prefix)) {
    const wchar_t drive = buffer[prefix.size()];
    const bool letter = (drive >= L'A' && drive <= L'Z') || (drive >= L'a' && drive <= L'z');
    if (letter && buffer[prefix.size() + 1] == L':' && buffer[prefix.size() + 2] == L'\\')
      buffer.erase(0, prefix.size());
  }
  return std::filesystem::path(std::move(buffer));
}

Status remove_file(const std::filesystem::path& path) {
  if (is_link_or_mount_point(path)) return remove_link(path);
  if (!::DeleteFileW(path.c_str())) return fail_last_error();
  return {};
}

Status remove_empty_directory(const std::filesystem::path& path) {
  if (!::RemoveDirectoryW(path.c_str())) return fail_last_error();
  return {};
}

Status probe_writable(const std::filesystem::path& path) {
  // FILE_FLAG_OPEN_REPARSE_POINT: a link is opened itself, never followed.
  Handle probe(::CreateFileW(path.c_str(), GENERIC_WRITE, SHARE_ALL, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!probe.valid()) return fail_last_error();
  return {};
}

Status probe_movable(const std::filesystem::path& path) {
  // A rename opens its file for DELETE access: the same open, closed unused.
  Handle probe(::CreateFileW(path.c_str(), DELETE, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                             nullptr));
  if (!probe.valid()) return fail_last_error();
  return {};
}

Status rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (is_link_or_mount_point(from)) return rename_link(from, to);
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return fail_last_error();
  return {};
}

Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // MoveFileExW replaces a link at `to` itself, not what it points to.
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
  const DWORD code = ::GetLastError();
  // A rename onto a file that a running program holds reports "Access is
  // denied." on Windows rather than a sharing violation: ask the way a write
  // would, so a held file reads as busy (32) and gets waited out.
  Handle probe(::CreateFileW(to.c_str(), GENERIC_WRITE, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                             nullptr));
  if (!probe.valid() && ::GetLastError() != ERROR_FILE_NOT_FOUND) return fail_last_error();
  return std::unexpected(win32_error(code));
}

Status copy_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!::CopyFileW(from.c_str(), to.c_str(), FALSE)) return fail_last_error();
  // CopyFileW takes the source's attributes and streams along: a read-only
  // copy could not be replaced by the next install, and a downloaded
  // installer's mark of the web belongs to the download, not to the copy.
  const DWORD attributes = ::GetFileAttributesW(to.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
    (void)::SetFileAttributesW(to.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  (void)::DeleteFileW((to.native() + L":Zone.Identifier").c_str());
  return {};
}

Result<InputFile> InputFile::open(const std::filesystem::path& path) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail_last_error();
  return InputFile(reinterpret_cast<intptr_t>(file));
}

Result<uint64_t> InputFile::size() const {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(reinterpret_cast<HANDLE>(handle_.get()), &size)) return fail_last_error();
  return static_cast<uint64_t>(size.QuadPart);
}

Result<size_t> InputFile::read_at(uint64_t offset, std::span<char> buffer) const {
  size_t filled = 0;
  while (filled < buffer.size()) {
    // A synchronous handle reads at the offset the OVERLAPPED names.
    OVERLAPPED at{};
    const uint64_t where = offset + filled;
    at.Offset = static_cast<DWORD>(where);
    at.OffsetHigh = static_cast<DWORD>(where >> 32);
    const DWORD want = static_cast<DWORD>(std::min<size_t>(buffer.size() - filled, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(reinterpret_cast<HANDLE>(handle_.get()), buffer.data() + filled, want, &got, &at)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      return fail_last_error();
    }
    if (got == 0) break;
    filled += got;
  }
  return filled;
}

Result<OutputFile> OutputFile::open(const std::filesystem::path& path) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, SHARE_ALL, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail_last_error();
  return OutputFile(reinterpret_cast<intptr_t>(file));
}

Result<OutputFile> OutputFile::create_new(const std::filesystem::path& path) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, SHARE_ALL, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail_last_error();
  return OutputFile(reinterpret_cast<intptr_t>(file));
}

namespace {

BOOL set_delete_on_close(HANDLE file, bool remove) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = remove ? TRUE : FALSE;
  return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

}  // namespace

Result<OutputFile> OutputFile::create_pending(const std::filesystem::path& path) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, SHARE_ALL, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail_last_error();
  OutputFile output(reinterpret_cast<intptr_t>(file));
  // From here the system deletes it when the last handle closes, however
  // the process ends.
  if (!set_delete_on_close(file, true)) {
    auto error = fail_last_error();
    (void)output.handle_.close();
    ::DeleteFileW(path.c_str());
    return error;
  }
  return output;
}

Status OutputFile::keep(const std::filesystem::path&) {
  if (!set_delete_on_close(reinterpret_cast<HANDLE>(handle_.get()), false)) return fail_last_error();
  return {};
}

bool FileHandleTraits::close(intptr_t handle) { return KernelHandleTraits::close(reinterpret_cast<HANDLE>(handle)); }

Status OutputFile::seek(uint64_t offset) {
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (!::SetFilePointerEx(reinterpret_cast<HANDLE>(handle_.get()), to, nullptr, FILE_BEGIN)) return fail_last_error();
  return {};
}

Status OutputFile::write(std::span<const unsigned char> bytes) {
  return write_all(reinterpret_cast<HANDLE>(handle_.get()),
                   std::span<const char>(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Status OutputFile::close() {
  if (!handle_.close()) return fail_last_error();
  return {};
}

namespace {

bool leads_elsewhere(const std::filesystem::path& path, const std::filesystem::path& folder_final) {
  auto entry = final_path(path);
  if (!entry) return false;
  const std::wstring expected = (folder_final / path.filename()).native();
  return ::CompareStringOrdinal(entry->c_str(), -1, expected.c_str(), -1, TRUE) != CSTR_EQUAL;
}

// The link itself, opened for `access`: fails where the system opens what it
// points to instead. Wine does so with a Unix link, and would delete or
// rename that.
Result<Handle> open_link_itself(const std::filesystem::path& path, DWORD access) {
  Handle link(::CreateFileW(path.c_str(), access | FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!link.valid()) return fail_last_error();
  // Opened as itself, a link shows its reparse tag.
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(link.get(), FileAttributeTagInfo, &tag, sizeof tag)) return fail_last_error();
  if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 || !IsReparseTagNameSurrogate(tag.ReparseTag))
    return fail(path_text(path) + " is a link that this system can only move or remove with what it points to");
  return link;
}

Status rename_link(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Checked first: MoveFileExW renames a link itself where the system can.
  VESKO_TRY(open_link_itself(from, DELETE));
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return fail_last_error();
  return {};
}

}  // namespace

bool is_link_or_mount_point(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return true;
  auto parent = final_path(path.parent_path());
  return parent && leads_elsewhere(path, *parent);
}

Status probe_link_movable(const std::filesystem::path& path) {
  if (!is_link_or_mount_point(path)) return {};
  VESKO_TRY(open_link_itself(path, 0));
  return {};
}

Status remove_link(const std::filesystem::path& path) {
  const Handle link = VESKO_TRY(open_link_itself(path, DELETE));
  FILE_DISPOSITION_INFO disposition{TRUE};
  if (!::SetFileInformationByHandle(link.get(), FileDispositionInfo, &disposition, sizeof disposition))
    return fail_last_error();
  return {};
}

bool is_busy(const SetupError& error) { return error.os_code() == ERROR_SHARING_VIOLATION; }

bool is_denied(const SetupError& error) { return error.os_code() == ERROR_ACCESS_DENIED; }

bool is_not_found(const SetupError& error) {
  return error.os_code() == ERROR_FILE_NOT_FOUND || error.os_code() == ERROR_PATH_NOT_FOUND;
}

bool is_disk_full(const SetupError& error) {
  return error.os_code() == ERROR_DISK_FULL || error.os_code() == ERROR_HANDLE_DISK_FULL;
}

Result<FileReplacement> FileReplacement::write(const std::filesystem::path& path, std::string_view bytes) {
  // Whatever stands at "{name}.new" stays untouched: Wine follows a link it
  // is asked to delete or rename and would act on the file it points to.
  // The new file takes the first of "{name}.new", "{name}.new-2", ... that
  // nothing holds yet; CREATE_NEW never opens what is there.
  Handle file;
  std::filesystem::path fresh;
  for (int attempt = 1;; ++attempt) {
    fresh = path;
    // The digits widened by hand: std::to_wstring brings in the C library's
    // whole wide printf.
    const std::string suffix = attempt == 1 ? ".new" : ".new-" + std::to_string(attempt);
    fresh += std::wstring(suffix.begin(), suffix.end());
    file = Handle(::CreateFileW(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (file.valid()) break;
    const DWORD code = ::GetLastError();
    if ((code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) || attempt == WRITE_WHOLE_ATTEMPTS)
      return std::unexpected(win32_error(code));
  }
  Status written = write_all(file.get(), bytes);
  if (written && !::FlushFileBuffers(file.get())) written = fail_last_error();
  if (written && !file.close()) written = fail_last_error();
  if (!written) {
    (void)file.close();
    (void)::DeleteFileW(fresh.c_str());
    return std::unexpected(std::move(written.error()));
  }
  return FileReplacement(path, std::move(fresh));
}

Status write_new_file(const std::filesystem::path& path, std::string_view bytes, FileReaders) {
  // CREATE_NEW never opens what is there; the access is the folder's.
  Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) return fail_last_error();
  Status written = write_all(file.get(), bytes);
  if (written && !::FlushFileBuffers(file.get())) written = fail_last_error();
  if (written && !file.close()) written = fail_last_error();
  if (!written) {
    (void)file.close();
    (void)::DeleteFileW(path.c_str());
  }
  return written;
}

std::optional<std::string> file_identity(const std::filesystem::path& path) {
  Handle file(::CreateFileW(path.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
  const uint64_t index = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return std::to_string(info.dwVolumeSerialNumber) + "-" + std::to_string(index);
}

}  // namespace vesko::platform
