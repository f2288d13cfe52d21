#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>

#include "platform/descriptor_posix.h"
#include "platform/memory.h"
#include "platform/os_error_posix.h"
#include "platform/path_text.h"

namespace vesko::platform {
namespace {

std::unexpected<SetupError> fail_code(const std::error_code& ec) { return fail_errno(ec.value()); }

bool is_symbolic_link(const std::filesystem::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

std::filesystem::path folder_of(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

Status write_all(int fd, std::span<const char> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_errno();
    if (n == 0) return std::unexpected(SetupError::from_cause("failed to write whole buffer"));
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

FileKind file_kind(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return FileKind::Missing;
  if (S_ISREG(info.st_mode)) return FileKind::File;
  if (S_ISDIR(info.st_mode)) return FileKind::Directory;
  return FileKind::Other;
}

namespace {

// What mkdir's failure with `code` means for a folder that is wanted at
// `path`: an existing folder is fine, and a file of that name is "not a
// directory", as the library's create_directories says it.
Status existing_folder_or_error(const std::filesystem::path& path, int code) {
  if (code != EEXIST) return fail_errno(code);
  if (file_kind(path) == FileKind::Directory) return {};
  return fail_errno(ENOTDIR);
}

}  // namespace

Status create_directories(const std::filesystem::path& path) {
  // The folder itself first (its parent most often exists); else each
  // folder from the top down, in a loop over the text: no recursion and no
  // path object per level, so no depth can exhaust the stack, and the first
  // level the system refuses ends it.
  const std::string& full = path.native();
  if (::mkdir(full.c_str(), 0777) == 0) return {};
  int code = errno;
  if (code != ENOENT) return existing_folder_or_error(path, code);
  const size_t root = path.root_path().native().size();
  for (size_t end = full.find('/', root);; end = full.find('/', end + 1)) {
    const std::string prefix = full.substr(0, end);
    if (!prefix.empty() && prefix.back() != '/') {
      if (::mkdir(prefix.c_str(), 0777) != 0) {
        VESKO_TRY(existing_folder_or_error(prefix, errno));
      }
    }
    if (end == std::string::npos) return {};
  }
}

Status remove_tree(const std::filesystem::path& path) {
  struct stat top {};
  if (::lstat(path.c_str(), &top) != 0) return errno == ENOENT ? Status{} : fail_errno();
  if (is_link_or_mount_point(path)) return is_symbolic_link(path) ? remove_file(path) : probe_link_movable(path);
  if (!S_ISDIR(top.st_mode)) return remove_file(path);
  // Depth first over an explicit stack, so no depth of folders can exhaust
  // the stack; a folder goes once everything in it has. unlink() removes a
  // link as itself, and a folder on another device is never entered.
  struct Folder {
    std::filesystem::path path;
    bool emptied;
  };
  std::vector<Folder> folders{{path, false}};
  while (!folders.empty()) {
    if (folders.back().emptied) {
      if (::rmdir(folders.back().path.c_str()) != 0) return fail_errno();
      folders.pop_back();
      continue;
    }
    folders.back().emptied = true;
    const std::filesystem::path folder = folders.back().path;
    for (const std::filesystem::path& entry : VESKO_TRY(list_directory(folder))) {
      struct stat status {};
      if (::lstat(entry.c_str(), &status) != 0) {
        if (errno == ENOENT) continue;
        return fail_errno();
      }
      if (!S_ISDIR(status.st_mode)) {
        if (::unlink(entry.c_str()) != 0 && errno != ENOENT) return fail_errno();
      } else if (status.st_dev != top.st_dev) {
        return fail(path_text(entry) + " is a mount point");
      } else {
        folders.push_back({entry, false});
      }
    }
  }
  return {};
}

Result<std::vector<std::filesystem::path>> list_directory(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::directory_iterator it(path, ec);
  if (ec) return fail_code(ec);
  std::vector<std::filesystem::path> entries;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    entries.push_back(it->path());
  }
  if (ec) return fail_code(ec);
  return entries;
}

Status write_file_shared(const std::filesystem::path& path, std::span<const char> bytes) {
  // Written executable: the payload carries no modes, and the installer runs
  // uv.exe, vesko.exe and copies of itself. An existing file keeps its mode.
  // Emptied as it is opened: truncating an open file instead makes ext4
  // flush it at close, as it guards a truncate-then-rewrite.
  Descriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755));
  if (file.get() < 0) return fail_errno();
  VESKO_TRY(write_all(file.get(), bytes));
  if (!file.close()) return fail_errno();
  return {};
}

Status append_to_file(const std::filesystem::path& path, std::string_view bytes) {
  Descriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.get() < 0) return fail_errno();
  VESKO_TRY(write_all(file.get(), bytes));
  if (!file.close()) return fail_errno();
  return {};
}

Status read_file_in_pieces(const std::filesystem::path& path, std::span<char> buffer,
                           const std::function<void(std::span<const char>)>& consume) {
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return fail_errno();
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_errno();
    if (n == 0) return {};
    consume(buffer.first(static_cast<size_t>(n)));
  }
}

bool name_in_use(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

Result<ByteBuffer> read_file(const std::filesystem::path& path) {
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return fail_errno();
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return fail_errno();
  // The size is a hint: fill it in place (no reallocation and copy of a large
  // file), then take whatever the file has grown by since.
  ByteBuffer bytes(static_cast<size_t>(info.st_size));
  advise_large_buffer(bytes.data(), bytes.size());
  size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_errno();
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  bytes.resize(filled);
  char more[16 * 1024];
  for (;;) {
    const ssize_t n = ::read(file.get(), more, sizeof more);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_errno();
    if (n == 0) return bytes;
    bytes.insert(bytes.end(), more, more + n);
  }
}

Result<std::filesystem::path> absolute_path(const std::filesystem::path& path) {
  if (path.is_absolute()) return path;
  char* cwd = ::getcwd(nullptr, 0);
  if (cwd == nullptr) return fail_errno();
  std::filesystem::path result = std::filesystem::path(cwd) / path;
  std::free(cwd);
  return result;
}

Result<std::filesystem::path> shown_absolute_path(const std::filesystem::path& path) { return absolute_path(path); }

Result<std::filesystem::path> final_path(const std::filesystem::path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return fail_errno();
  std::filesystem::path result(resolved);
  std::free(resolved);
  return result;
}

Status remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return fail_errno();
  return {};
}

Status remove_empty_directory(const std::filesystem::path& path) {
  if (::rmdir(path.c_str()) != 0) return fail_errno();
  return {};
}

Status probe_writable(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a pipe for writing would otherwise wait for a reader.
  const Descriptor file(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) return errno == ELOOP ? Status{} : fail_errno();
  return {};
}

Status probe_movable(const std::filesystem::path& path) {
  // No program holds a file against its rename here; the name must be there
  // and its folder must take changes.
  struct stat found {};
  if (::lstat(path.c_str(), &found) != 0) return fail_errno();
  const std::filesystem::path folder = folder_of(path);
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return fail_errno();
  return {};
}

Status rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail_errno();
  return {};
}

Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // rename() replaces a link at `to` itself, and a running program's file
  // can be replaced by name on POSIX: the one error form is rename's own.
  return rename_file(from, to);
}

Status copy_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  Descriptor source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (source.get() < 0) return fail_errno();
  Descriptor target(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755));
  if (target.get() < 0) return fail_errno();
  bool in_kernel = true;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = -1;
    if (in_kernel) {
      n = ::copy_file_range(source.get(), nullptr, target.get(), nullptr, size_t{1} << 30, 0);
      // Not offered between these two files (another file system, an old
      // kernel): copy through a buffer instead.
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        in_kernel = false;
        continue;
      }
    } else {
      n = ::read(source.get(), buffer, sizeof buffer);
      if (n > 0) {
        VESKO_TRY(write_all(target.get(), {buffer, static_cast<size_t>(n)}));
      }
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_errno();
    if (n == 0) break;
  }
  if (!target.close()) return fail_errno();
  return {};
}

Result<OutputFile> OutputFile::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0755);
  if (fd < 0) return fail_errno();
  return OutputFile(fd);
}

Result<OutputFile> OutputFile::create_new(const std::filesystem::path& path) {
  // O_EXCL refuses a link at the name as well, dangling or not.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
  if (fd < 0) return fail_errno();
  return OutputFile(fd);
}

Result<OutputFile> OutputFile::create_pending(const std::filesystem::path& path) {
  const std::filesystem::path folder = folder_of(path);
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0755);
  if (fd < 0) return fail_errno();
  OutputFile file(fd);
  // O_TMPFILE ignores the umask's say on no file system; set the modes the
  // named file would have.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd, 0755 & ~mask) != 0) return fail_errno();
  return file;
}

Status OutputFile::keep(const std::filesystem::path& path) {
  const std::string self = "/proc/self/fd/" + std::to_string(handle_.get());
  // Refuses any name that is taken, a link among others.
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) return fail_errno();
  return {};
}

bool FileHandleTraits::close(intptr_t handle) { return DescriptorTraits::close(static_cast<int>(handle)); }

Status OutputFile::seek(uint64_t offset) {
  if (::lseek(static_cast<int>(handle_.get()), static_cast<off_t>(offset), SEEK_SET) < 0) return fail_errno();
  return {};
}

Status OutputFile::write(std::span<const unsigned char> bytes) {
  return write_all(static_cast<int>(handle_.get()), {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

Status OutputFile::close() {
  if (!handle_.close()) return fail_errno();
  return {};
}

Result<InputFile> InputFile::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail_errno();
  return InputFile(fd);
}

Result<uint64_t> InputFile::size() const {
  struct stat info {};
  if (::fstat(static_cast<int>(handle_.get()), &info) != 0) return fail_errno();
  return static_cast<uint64_t>(info.st_size);
}

Result<size_t> InputFile::read_at(uint64_t offset, std::span<char> buffer) const {
  size_t filled = 0;
  while (filled < buffer.size()) {
    const ssize_t n = ::pread(static_cast<int>(handle_.get()), buffer.data() + filled, buffer.size() - filled,
                              static_cast<off_t>(offset + filled));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_errno();
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  return filled;
}

bool is_link_or_mount_point(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return false;
  if (S_ISLNK(status.st_mode)) return true;
  struct stat folder {};
  return S_ISDIR(status.st_mode) && ::stat(folder_of(path).c_str(), &folder) == 0 && folder.st_dev != status.st_dev;
}

Status probe_link_movable(const std::filesystem::path& path) {
  // rename() and unlink() act on a link itself; a mount point moves not at all.
  if (!is_link_or_mount_point(path) || is_symbolic_link(path)) return {};
  return fail(path_text(path) + " is a mount point");
}

Status remove_link(const std::filesystem::path& path) {
  if (!is_symbolic_link(path)) return fail("not a link");
  return remove_file(path);  // unlink() never follows the link
}

bool is_busy(const SetupError& error) { return error.os_code() == ETXTBSY; }

bool is_denied(const SetupError& error) { return error.os_code() == EACCES || error.os_code() == EPERM; }

bool is_not_found(const SetupError& error) { return error.os_code() == ENOENT; }

bool is_disk_full(const SetupError& error) { return error.os_code() == ENOSPC || error.os_code() == EDQUOT; }

Result<FileReplacement> FileReplacement::write(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path fresh = path;
  fresh += ".new";
  if (::unlink(fresh.c_str()) != 0 && errno != ENOENT) return fail_errno();
  Descriptor file(::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!file.valid()) return fail_errno();
  Status written = write_all(file.get(), bytes);
  if (written && ::fsync(file.get()) != 0) written = fail_errno();
  if (!file.close() && written) written = fail_errno();
  if (!written) {
    (void)::unlink(fresh.c_str());
    return std::unexpected(std::move(written.error()));
  }
  return FileReplacement(path, std::move(fresh));
}

Status write_new_file(const std::filesystem::path& path, std::string_view bytes, FileReaders readers) {
  const mode_t mode = readers == FileReaders::OwnerOnly ? 0600 : 0644;
  Descriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!file.valid()) return fail_errno();
  Status written = write_all(file.get(), bytes);
  if (written && ::fsync(file.get()) != 0) written = fail_errno();
  if (!file.close() && written) written = fail_errno();
  if (!written) (void)::unlink(path.c_str());
  return written;
}

std::optional<std::string> file_identity(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return std::to_string(static_cast<unsigned long long>(info.st_dev)) + "-" +
         std::to_string(static_cast<unsigned long long>(info.st_ino));
}

}  // namespace vesko::platform
