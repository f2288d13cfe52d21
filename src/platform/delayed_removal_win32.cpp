#include "platform/delayed_removal.h"

#include <algorithm>
#include <string>

#include "platform/process_start_win32.h"
#include "platform/windows_support.h"

namespace vesko::platform {

Status start_delayed_folder_removal(const std::filesystem::path& parent, std::string_view folder_name,
                                    std::string_view pending_name) {
  // No path of the user's goes on cmd.exe's command line: it runs in the
  // parent folder and names the folders by their names, each inside double
  // quotes, where & | < > ^ ( ) and blanks are plain text (the caller keeps
  // out the quote, % and ! that cmd.exe still reads there). cmd.exe looks a
  // bare program name up in its current folder first, so ping goes by its
  // System32 path, and that path must need no quotes or escapes either.
  wchar_t system_dir[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(system_dir, MAX_PATH);
  if (length == 0) return fail_last_error();
  if (length >= MAX_PATH) return std::unexpected(SetupError::from_cause("the System32 path is too long"));
  const std::wstring system(system_dir, length);
  const bool plain = std::all_of(system.begin(), system.end(), [](wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'\\' ||
           c == L':' || c == L'_' || c == L'-' || c == L'.';
  });
  if (!plain) return std::unexpected(SetupError::from_cause("the System32 path holds characters cmd.exe would read"));
  // ping pauses about two seconds (three echoes one second apart) so that the
  // uninstaller has ended before its file goes; /D skips AutoRun commands.
  // rmdir without /S removes the install folder only when it is empty.
  const std::wstring name = utf8_to_utf16(folder_name);
  // /V:OFF: no delayed expansion, whatever the registry says.
  std::wstring command_line = L"cmd.exe /D /V:OFF /C " + system + L"\\PING.EXE -n 3 127.0.0.1 >NUL & rmdir /S /Q \"" +
                              name + L"\\" + utf8_to_utf16(pending_name) + L"\" & rmdir \"" + name + L"\"";
  return start_detached(std::filesystem::path(system) / L"cmd.exe", std::move(command_line), parent);
}

}  // namespace vesko::platform
