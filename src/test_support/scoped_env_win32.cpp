#include "test_support/scoped_env.h"

#include "platform/windows_support.h"

namespace vesko::test_support {

NativeValue native_value(const std::string& utf8) { return NativeValue{platform::utf8_to_utf16(utf8)}; }

void set_env(const std::string& name, const std::optional<NativeValue>& value) {
  ::SetEnvironmentVariableW(platform::utf8_to_utf16(name).c_str(), value ? value->text.c_str() : nullptr);
}

std::optional<NativeValue> get_env(const std::string& name) {
  const std::wstring wide_name = platform::utf8_to_utf16(name);
  ::SetLastError(0);
  const DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return NativeValue{};
  }
  std::wstring value(size, L'\0');
  const DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
  value.resize(n);
  return NativeValue{std::move(value)};
}

}  // namespace vesko::test_support
