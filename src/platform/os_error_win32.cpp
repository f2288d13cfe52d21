/*
 * Turns Windows error codes into UTF-8 text; win32_error builds on error_message_text and puts
 * fixed words where no text is found.
 */
#include "platform/windows_support.h"

namespace vesko::platform {

std::optional<std::string> error_message_text(DWORD code, HMODULE module) {
  wchar_t* buffer = nullptr;
  // No arguments are passed, so placeholders such as %1 must stay unexpanded. A given module's
  // message table is searched before the system's.
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                      (module != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : 0);
  const DWORD length = ::FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::optional<std::string> text;
  if (length > 0 && buffer != nullptr) text = utf16_to_utf8(std::wstring_view(buffer, length));
  // FormatMessageW allocated this buffer, so it is freed here, once the text is converted.
  if (buffer != nullptr) ::LocalFree(buffer);
  if (!text) return std::nullopt;
  // The system ends its texts with a line break (and sometimes a blank).
  while (!text->empty() && std::string_view(" \t\r\n").find(text->back()) != std::string_view::npos) text->pop_back();
  return text;
}

SetupError win32_error(DWORD code) {
  return SetupError::from_cause(OsError{static_cast<int>(code), error_message_text(code).value_or("unknown error")});
}

}  // namespace vesko::platform
