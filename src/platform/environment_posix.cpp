#include "platform/environment.h"

#include <unistd.h>
#include <climits>
#include <cstdlib>
#include <string>

#include "base/utf8.h"
#include "platform/os_error_posix.h"

namespace vesko::platform {

std::optional<std::filesystem::path> env_path(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::string> env_text(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || utf8_error(value)) return std::nullopt;
  return std::string(value);
}

Result<std::filesystem::path> own_executable() {
  std::string buffer(PATH_MAX, '\0');
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n < 0) return fail_errno();
  buffer.resize(static_cast<size_t>(n));
  return std::filesystem::path(buffer);
}

Result<std::filesystem::path> temp_directory() {
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir != nullptr && *tmpdir != '\0') return std::filesystem::path(tmpdir);
  return std::filesystem::path("/tmp");
}

}  // namespace vesko::platform
