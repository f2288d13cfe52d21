#pragma once

namespace vesko {

// What an install folder holds: a full install, tied into the user's shell
// (Path, shortcuts, Apps entry), or a portable copy, which never is.
enum class InstallMode { Full, Portable };

}  // namespace vesko
