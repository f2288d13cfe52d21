#include "platform/console.h"

#include <algorithm>

#include "platform/windows_support.h"

namespace vesko::platform {
namespace {

// A real console shows UTF-16 through WriteConsoleW whatever its code page;
// a file or pipe gets the UTF-8 bytes as they are.
void write_all(DWORD which, std::string_view text) {
  const HANDLE handle = ::GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || text.empty()) return;
  DWORD mode = 0;
  if (::GetConsoleMode(handle, &mode)) {
    const std::wstring wide = utf8_to_utf16(text);
    std::wstring_view rest = wide;
    while (!rest.empty()) {
      DWORD written = 0;
      size_t chunk = std::min<size_t>(rest.size(), 16384);
      // Never split a surrogate pair between two calls.
      if (chunk < rest.size() && rest[chunk - 1] >= 0xD800 && rest[chunk - 1] <= 0xDBFF) --chunk;
      if (!::WriteConsoleW(handle, rest.data(), static_cast<DWORD>(chunk), &written, nullptr) || written == 0) return;
      rest.remove_prefix(written);
    }
    return;
  }
  while (!text.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size(), 1u << 20));
    // A closed or broken stream: nothing more to say there.
    if (!::WriteFile(handle, text.data(), chunk, &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

}  // namespace

// Unbuffered: every line reaches the stream at once, so nothing needs flushing
// and the order of standard output and error is the order of the calls.
void write_stdout(std::string_view text) { write_all(STD_OUTPUT_HANDLE, text); }
void write_stderr(std::string_view text) { write_all(STD_ERROR_HANDLE, text); }
void flush_stdout() {}

bool stdout_is_console() {
  const HANDLE handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

ConsoleUse console_use() {
  // The list holds every process attached to the console, this one among
  // them; a console Windows made for this run alone lists one.
  DWORD processes[2] = {};
  const DWORD count = ::GetConsoleProcessList(processes, 2);
  if (count == 0) return ConsoleUse::None;
  return count == 1 ? ConsoleUse::OnlyThisRun : ConsoleUse::Shared;
}

bool stdin_is_console() {
  const HANDLE handle = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

bool in_service_session() {
  DWORD session = 0;
  if (::ProcessIdToSessionId(::GetCurrentProcessId(), &session) && session == 0) return true;
  // A scheduled task run whether or not its user is logged on gets a window
  // station of its own that nobody sees.
  USEROBJECTFLAGS flags{};
  const HWINSTA station = ::GetProcessWindowStation();
  if (station != nullptr && ::GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr))
    return (flags.dwFlags & WSF_VISIBLE) == 0;
  return false;
}

void read_line_stdin() {
  const HANDLE handle = ::GetStdHandle(STD_INPUT_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  if (::GetConsoleMode(handle, &mode)) {
    // In line mode the console hands over the line once Enter is pressed; without
    // processed input Enter arrives as a carriage return alone.
    wchar_t buffer[256];
    for (;;) {
      DWORD got = 0;
      if (!::ReadConsoleW(handle, buffer, 256, &got, nullptr) || got == 0) return;
      if (std::wstring_view(buffer, got).find_first_of(L"\r\n") != std::wstring_view::npos) return;
    }
  }
  for (;;) {
    char c = 0;
    DWORD got = 0;
    if (!::ReadFile(handle, &c, 1, &got, nullptr) || got == 0 || c == '\n') return;
  }
}

}  // namespace vesko::platform
