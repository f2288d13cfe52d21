#include "platform/path_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"
#include "platform/os_error_posix.h"

namespace vesko::platform {

struct PathLock::Impl {
  std::filesystem::path file;
  int fd = -1;
  bool created = false;  // this run made the file, so it may delete it

  ~Impl() {
    if (fd < 0) return;
    // A file this run made is deleted while still held, so that whoever
    // opens the name next makes a fresh one; a file that was there before
    // (another run's, or a user's own file of that name) stays.
    if (created) ::unlink(file.c_str());
    ::close(fd);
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

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

Result<std::optional<PathLock>> try_lock_path(const std::filesystem::path& path) {
  const std::filesystem::path subject = VESKO_TRY(lock_subject(path));
  VESKO_TRY(platform::create_directories(subject.parent_path()));
  auto lock = std::make_unique<PathLock::Impl>();
  lock->file = subject.parent_path() / (subject.filename().native() + ".lock");

  for (;;) {
    // Not passed on to children: a child that outlives us must not keep the
    // lock. Made new where nothing is at the name; otherwise the file there
    // is opened for reading only, never emptied, never followed as a link.
    bool created = true;
    int fd = ::open(lock->file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno == EEXIST) {
      created = false;
      fd = ::open(lock->file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      if (fd < 0 && errno == ENOENT) continue;  // its holder deleted it meanwhile
    }
    if (fd < 0) return fail_errno();
    int rc;
    do rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      const int code = errno;
      ::close(fd);
      if (code == EWOULDBLOCK) return std::nullopt;
      return fail_errno(code);
    }
    // The holder before us may have deleted the file between our open and
    // our flock: then this lock is on a file nobody else will find. Start over.
    struct stat held {
    }, named{};
    if (::fstat(fd, &held) == 0 && ::lstat(lock->file.c_str(), &named) == 0 && same_file(held, named)) {
      lock->fd = fd;
      lock->created = created;
      return PathLock(std::move(lock));
    }
    ::close(fd);
  }
}

}  // namespace vesko::platform
