#include "platform/path_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "base/name_hash.h"
#include "platform/descriptor_posix.h"
#include "platform/files.h"
#include "platform/os_error_posix.h"
#include "platform/path_text.h"

namespace vesko::platform {

struct PathLock::Impl {
  std::filesystem::path name;
  Descriptor file;  // holds the lock file's flock for as long as it lives
  // Removed while still held: a run that opened the old file before then
  // finds, once it has the lock, that the name leads elsewhere, and tries again.
  ~Impl() {
    if (file.valid()) (void)::unlink(name.c_str());
  }
};

PathLock::PathLock(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PathLock::PathLock(PathLock&&) noexcept = default;
PathLock& PathLock::operator=(PathLock&&) noexcept = default;
PathLock::~PathLock() = default;

namespace {

// The path made absolute and written one way: its existing part resolved to
// its final form first (links followed before any "..", as the system reads
// the path), the rest appended as written and then cleared of "." and "..",
// without a trailing separator; so that a link and its target share one
// lock, before the folder exists as well as after.
Result<std::filesystem::path> lock_subject(const std::filesystem::path& path) {
  std::filesystem::path subject = platform::final_path_of_existing_part(VESKO_TRY(platform::absolute_path(path)))
                                      .lexically_normal();
  if (!subject.has_filename() && subject.has_relative_path()) subject = subject.parent_path();
  return subject;
}

// Whether the folder is the user's own and only the user can change what is
// in it: a folder itself (no link), owned by the user, writable by nobody else.
bool is_private_folder(const std::filesystem::path& folder) {
  struct stat status {};
  return ::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::getuid() &&
         (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The folder the lock files live in: the user's runtime folder where the
// session has one, else "vesko-setup-{uid}" made with mode 0700 in /tmp
// (fixed, not TMPDIR: every run of the user must find the same file). Never
// one another user could write to, so no other user can take a lock's name.
Result<std::filesystem::path> lock_folder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    if (is_private_folder(runtime)) return std::filesystem::path(runtime);
  }
  const std::filesystem::path folder = "/tmp/vesko-setup-" + std::to_string(::getuid());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail_errno();
  if (!is_private_folder(folder))
    return fail(path_text(folder) + " is not a folder of this user's that only this user can write to; remove it");
  return folder;
}

}  // namespace

Result<std::optional<PathLock>> try_lock_path(const std::filesystem::path& path) {
  const std::filesystem::path subject_path = VESKO_TRY(lock_subject(path));
  const std::string& subject = subject_path.native();
  const std::filesystem::path file = VESKO_TRY(lock_folder()) /
                                     ("vesko-setup-" +
                                      name_hash_text({reinterpret_cast<const unsigned char*>(subject.data()),
                                                      subject.size()}) +
                                      ".lock");
  // flock: the kernel lets go the moment the last descriptor of this open
  // file closes, however the process ends (a killed run leaves the file, which
  // the next run locks again). Not passed on to children: a child that
  // outlives us must not keep the lock.
  auto lock = std::make_unique<PathLock::Impl>();
  lock->name = file;
  for (;;) {
    lock->file.reset(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock->file.valid()) return std::unexpected(os_error(errno).context("opening " + path_text(file)));
    if (::flock(lock->file.get(), LOCK_EX | LOCK_NB) != 0) {
      const int code = errno;
      lock->file.reset();
      if (code == EWOULDBLOCK) return std::nullopt;
      return fail_errno(code);
    }
    struct stat held {
    }, named{};
    if (::fstat(lock->file.get(), &held) != 0) return fail_errno();
    if (::stat(file.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) break;
    lock->file.reset();  // its holder removed it as we opened it
  }
  return PathLock(std::move(lock));
}

}  // namespace vesko::platform
