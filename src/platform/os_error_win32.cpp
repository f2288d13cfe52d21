#include "platform/windows_support.h"

namespace vesko::platform {

SetupError win32_error(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer != nullptr) {
    text = utf16_to_utf8(std::wstring_view(buffer, length));
  } else {
    text = "unknown error";
  }
  if (buffer != nullptr) ::LocalFree(buffer);
  // The system ends its texts with a line break (and sometimes a blank).
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
    text.pop_back();
  return SetupError::from_cause(OsError{static_cast<int>(code), std::move(text)});
}

}  // namespace vesko::platform
