#pragma once
// A lock named by a path and shared by every process of the user. It is taken
// without waiting and held until it is destroyed or its process ends in any
// way: the system lets go of it then, so a run that crashed or was killed
// never blocks the next one.
//
// The lock is named by the path's final form: its existing part resolved as
// the system resolves it (links, junctions, substituted and mapped drives,
// short names), the rest as written. Two spellings of one folder take one
// lock, whether or not the folder exists yet.
//
// Windows: a named mutex in the session's namespace (Local\), whose name is
// a hash of that final path, case-folded, so every path gives a valid name.
// POSIX: an flock on a file named by a hash of that final path, in a folder
// only the user can write ($XDG_RUNTIME_DIR, else /tmp/vesko-setup-{uid},
// mode 0700), so no other user can take the name; removed when let go of.
// The system lets go of either when its holder ends, whatever way it ends.
//
// It keeps out other processes and other threads of this one. Take and let go
// of it on the same thread: a Windows mutex belongs to the thread that took it.

#include <filesystem>
#include <memory>
#include <optional>

#include "base/setup_error.h"

namespace vesko::platform {

class PathLock {
 public:
  struct Impl;
  explicit PathLock(std::unique_ptr<Impl> impl);
  PathLock(PathLock&&) noexcept;
  PathLock& operator=(PathLock&&) noexcept;
  ~PathLock();  // lets go

 private:
  std::unique_ptr<Impl> impl_;
};

// The lock named by `path` (made absolute first, its existing part resolved)
// when nobody holds it; nothing when another holder has it.
Result<std::optional<PathLock>> try_lock_path(const std::filesystem::path& path);

}  // namespace vesko::platform
