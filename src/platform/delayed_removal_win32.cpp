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
  // program that started it has ended before its file goes; /D skips AutoRun
  // commands. A file of the pending folder that a program still runs from
  // (one that ends later) keeps rmdir from taking the folder: while it is
  // there, ping waits again and rmdir tries again. Each try is a line of its
  // own, an `if` in parentheses with one command: cmd.exe (and Wine's alike)
  // reads no loop or block the same way. rmdir without /S then removes the
  // install folder only when it is empty.
  const std::wstring name = utf8_to_utf16(folder_name);
  const std::wstring pending = L"\"" + name + L"\\" + utf8_to_utf16(pending_name) + L"\"";
  const std::wstring ping = system + L"\\PING.EXE -n ";
  // /V:OFF: no delayed expansion, whatever the registry says.
  std::wstring command_line = L"cmd.exe /D /V:OFF /C " + ping + L"3 127.0.0.1 >NUL & rmdir /S /Q " + pending;
  const std::wstring again = L" & (if exist " + pending + L" " + ping +
                             std::to_wstring(PENDING_REMOVAL_RETRY_SECONDS + 1) + L" 127.0.0.1 >NUL) & rmdir /S /Q " +
                             pending;
  const std::wstring last = L" & rmdir \"" + name + L"\"";
  // cmd.exe reads at most 8191 characters of a command line.
  constexpr size_t LONGEST_LINE = 8000;
  for (int attempt = 0;
       attempt < PENDING_REMOVAL_ATTEMPTS && command_line.size() + again.size() + last.size() <= LONGEST_LINE;
       ++attempt)
    command_line += again;
  command_line += last;
  return start_detached(std::filesystem::path(system) / L"cmd.exe", std::move(command_line), parent);
}

}  // namespace vesko::platform
