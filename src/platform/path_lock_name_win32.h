#pragma once
// The name of the mutex behind a PathLock on Windows, for its tests.

#include <filesystem>
#include <string>

#include "base/setup_error.h"

namespace vesko::platform {

// "Local\vesko-setup-" and 16 hexadecimal digits of a hash of the absolute
// path with its existing part in its final form, upper-cased, without a
// trailing separator.
Result<std::wstring> path_lock_name(const std::filesystem::path& path);

}  // namespace vesko::platform
