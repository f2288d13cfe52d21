#pragma once
// The one way into <windows.h> for the Win32 platform files, with the UTF-16
// conversions and the error and handle helpers they share. Text stays UTF-8
// until the Win32 call.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/setup_error.h"

namespace vesko::platform {

// UTF-8 to UTF-16; an invalid UTF-8 sequence becomes U+FFFD.
std::wstring utf8_to_utf16(std::string_view utf8);
// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::wstring_view utf16);
// UTF-16 to UTF-8, or nothing when the text holds a lone surrogate.
std::optional<std::string> utf16_to_utf8_exact(std::wstring_view utf16);

// The text for an error code from the system's message table, or from
// `module`'s when given, without the line break it ends with; nothing when
// the table has none.
std::optional<std::string> error_message_text(DWORD code, HMODULE module = nullptr);
// Points `entry` at `module`'s export `name`; false when there is none. For
// DLLs loaded at run time from System32 (WinHTTP, CNG), which the exe may not
// import at load time.
template <class F>
bool resolve_export(HMODULE module, F& entry, const char* name) {
  entry = reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
  return entry != nullptr;
}
// A Win32 error code with the system's text for it.
SetupError win32_error(DWORD code);
// Call right after the failing Win32 call, before anything can change the
// thread's last error.
inline std::unexpected<SetupError> fail_last_error() { return std::unexpected(win32_error(::GetLastError())); }

// Owns one kernel handle; both null and INVALID_HANDLE_VALUE mean none.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : handle_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~Handle() { reset(); }

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE h = handle_;
    handle_ = nullptr;
    return h;
  }
  void reset(HANDLE handle = nullptr) {
    if (valid()) ::CloseHandle(handle_);
    handle_ = handle;
  }
  // Closes now and reports whether the system accepted the close.
  bool close() {
    const bool ok = !valid() || ::CloseHandle(handle_) != 0;
    handle_ = nullptr;
    return ok;
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace vesko::platform
