#pragma once
// errno as a SetupError, for the POSIX platform files.

#include <cerrno>
#include <cstring>

#include "base/setup_error.h"

namespace vesko::platform {

inline SetupError os_error(int code) { return SetupError::from_cause(OsError{code, std::strerror(code)}); }
inline std::unexpected<SetupError> fail_errno(int code = errno) { return std::unexpected(os_error(code)); }

}  // namespace vesko::platform
