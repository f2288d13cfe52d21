#include "platform/path_lock.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include "base/name_hash.h"
#include "platform/descriptor_posix.h"
#include "platform/files.h"
#include "platform/os_error_posix.h"

namespace vesko::platform {

struct PathLock::Impl {
  Descriptor socket;  // bound to the lock's name for as long as it lives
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

}  // namespace

Result<std::optional<PathLock>> try_lock_path(const std::filesystem::path& path) {
  const std::filesystem::path subject_path = VESKO_TRY(lock_subject(path));
  const std::string& subject = subject_path.native();
  // An abstract socket name (Linux): no file anywhere, and the kernel frees
  // the name the moment its last holder ends, killed or not. The user's id
  // keeps the names of different users apart.
  const std::string name = "vesko-setup-" + std::to_string(::getuid()) + "-" +
                           name_hash_text({reinterpret_cast<const unsigned char*>(subject.data()), subject.size()});
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  static_assert(sizeof(address.sun_path) > 64, "room for the name");
  std::memcpy(address.sun_path + 1, name.data(), name.size());  // sun_path[0] == '\0': abstract
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());

  // Not passed on to children: a child that outlives us must not keep the lock.
  auto lock = std::make_unique<PathLock::Impl>();
  lock->socket.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!lock->socket.valid()) return fail_errno();
  if (::bind(lock->socket.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    if (errno == EADDRINUSE) return std::nullopt;
    return fail_errno();
  }
  return PathLock(std::move(lock));
}

}  // namespace vesko::platform
