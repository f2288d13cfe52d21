#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <system_error>

#include "platform/memory.h"
#include "platform/os_error_posix.h"

namespace vesko::platform {
namespace {

std::unexpected<SetupError> fail_code(const std::error_code& ec) { return fail_errno(ec.value()); }

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports what close said.
  int release_and_close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

}  // namespace

FileKind file_kind(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return FileKind::Missing;
  if (S_ISREG(info.st_mode)) return FileKind::File;
  if (S_ISDIR(info.st_mode)) return FileKind::Directory;
  return FileKind::Other;
}

Status create_directories(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return fail_code(ec);
  return {};
}

Status remove_tree(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return fail_code(ec);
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
  Descriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0755));
  if (file.get() < 0) return fail_errno();
  if (::ftruncate(file.get(), 0) != 0) return fail_errno();
  while (!bytes.empty()) {
    const ssize_t n = ::write(file.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_errno();
    if (n == 0) return std::unexpected(SetupError::from_cause("failed to write whole buffer"));
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  if (file.release_and_close() != 0) return fail_errno();
  return {};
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

Status rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail_errno();
  return {};
}

bool is_busy(const SetupError& error) { return error.os_code() == ETXTBSY; }

}  // namespace vesko::platform
