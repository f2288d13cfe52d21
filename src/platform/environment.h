#pragma once
// The process environment and the program's own place on disk.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/setup_error.h"

namespace vesko::platform {

// A variable's value in the platform's own form, used unchanged as a path;
// nothing when the variable is absent.
std::optional<std::filesystem::path> env_path(std::string_view name);

// A variable's value as UTF-8; nothing when it is absent or not valid Unicode.
std::optional<std::string> env_text(std::string_view name);

// The running program's own file.
Result<std::filesystem::path> own_executable();

// The user's temporary folder as the system reports it.
Result<std::filesystem::path> temp_directory();

}  // namespace vesko::platform
