#include "platform/environment.h"
#include "platform/windows_support.h"

namespace vesko::platform {
namespace {

// The raw UTF-16 value; nothing when the variable is absent. An empty value
// and an absent variable both read as 0 characters: only the last error tells
// them apart.
std::optional<std::wstring> env_wide(std::string_view name) {
  const std::wstring wide_name = utf8_to_utf16(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::wstring();
    }
    if (n < value.size()) {
      value.resize(n);
      return value;
    }
    value.resize(n);  // n counts the terminator when the buffer was too small
  }
}

}  // namespace

std::optional<std::filesystem::path> env_path(std::string_view name) {
  auto value = env_wide(name);
  if (!value) return std::nullopt;
  return std::filesystem::path(std::move(*value));
}

std::optional<std::string> env_text(std::string_view name) {
  auto value = env_wide(name);
  if (!value) return std::nullopt;
  return utf16_to_utf8_exact(*value);
}

Result<std::filesystem::path> own_executable() {
  // The path may be longer than MAX_PATH in a long-path-aware process; a full
  // buffer means it was cut short.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return fail_last_error();
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(std::move(buffer));
    }
    if (buffer.size() >= 0x10000) return std::unexpected(win32_error(ERROR_INSUFFICIENT_BUFFER));
    buffer.resize(buffer.size() * 2);
  }
}

Result<std::filesystem::path> temp_directory() {
  std::wstring buffer(MAX_PATH + 1, L'\0');
  for (;;) {
    const DWORD n = ::GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (n == 0) return fail_last_error();
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(std::move(buffer));
    }
    buffer.resize(n);
  }
}

}  // namespace vesko::platform
