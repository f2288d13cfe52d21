#pragma once
// The one way into <windows.h> for the Win32 platform files, with the UTF-16
// conversions and the error and handle helpers they share. Text stays UTF-8
// until the Win32 call.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/owned_handle.h"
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
// A Win32 error code with the system's text for it.
SetupError win32_error(DWORD code);
// Call right after the failing Win32 call, before anything can change the
// thread's last error.
inline std::unexpected<SetupError> fail_last_error() { return std::unexpected(win32_error(::GetLastError())); }

// Points `entry` at `module`'s export `name`; false when there is none.
template <class F>
bool resolve_export(HMODULE module, F& entry, const char* name) {
  entry = reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
  return entry != nullptr;
}

// The entry points of a DLL that is loaded at run time from System32 only.
// WinHTTP and CNG are not known DLLs: a load-time import of one would be
// looked for first beside the program, where a downloaded installer may have
// company. `Api` names its DLL (`static constexpr const wchar_t* DLL`) and
// fills its table of entry points in `bool resolve(HMODULE)`, with
// resolve_export. The DLL is loaded and the table filled once for the
// process, by the first caller while any other waits; every later call gets
// that table, or the same failure ("loading {dll}" over the system's error).
template <class Api>
Result<const Api*> system32_api() {
  struct Loaded {
    Api api{};
    std::optional<DWORD> error;
  };
  static const Loaded loaded = [] {
    Loaded result;
    const HMODULE module = ::LoadLibraryExW(Api::DLL, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr || !result.api.resolve(module)) {
      const DWORD code = ::GetLastError();
      result.error = code != ERROR_SUCCESS ? code : DWORD{ERROR_PROC_NOT_FOUND};
    }
    return result;
  }();
  if (loaded.error) return std::unexpected(win32_error(*loaded.error).context("loading " + utf16_to_utf8(Api::DLL)));
  return &loaded.api;
}

// A kernel handle (a file, a process, a mutex...); INVALID_HANDLE_VALUE is none too.
struct KernelHandleTraits {
  using Value = HANDLE;
  static bool is_none(HANDLE handle) { return handle == INVALID_HANDLE_VALUE; }
  static bool close(HANDLE handle) { return ::CloseHandle(handle) != 0; }
};
using Handle = OwnedHandle<KernelHandleTraits>;

}  // namespace vesko::platform
