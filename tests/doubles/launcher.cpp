// Starts a Windows program with an environment and arguments of the test's
// choosing, for the end-to-end tests under Wine:
//
//   vesko-launcher.exe [--set NAME=VALUE]... [--unset NAME]...
//                      [--arg-utf16-hex HEX]... -- program [args...]
//
// Wine sets LOCALAPPDATA, TEMP and TMP from its prefix whatever the Unix
// environment says, so a test that needs its own values (or none) cannot pass
// them from outside; a process started from inside Wine gets the environment
// its parent gives it. --arg-utf16-hex adds one argument given as UTF-16 code
// units in hex (four digits each, e.g. D800 for a lone surrogate), after the
// other arguments, for arguments that no Unix text can carry.
//
// The program is started with the rest of the command line (quoted by the
// usual Windows rules) and the launcher's standard handles; the launcher
// waits for it and exits with its exit code. Its own failures exit with 125.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// Quotes one argument so that the C runtime's command-line splitting gives
// it back unchanged: backslashes are literal except before a double quote.
std::wstring quote(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

int fail(const wchar_t* what, const std::wstring& detail) {
  std::fwprintf(stderr, L"vesko-launcher: %ls %ls (error %lu)\n", what, detail.c_str(), GetLastError());
  return 125;
}

bool parse_hex(const std::wstring& hex, std::wstring& out) {
  if (hex.size() % 4 != 0) return false;
  for (size_t i = 0; i < hex.size(); i += 4) {
    wchar_t* end = nullptr;
    const std::wstring digits = hex.substr(i, 4);
    const unsigned long unit = std::wcstoul(digits.c_str(), &end, 16);
    if (*end != L'\0') return false;
    out += static_cast<wchar_t>(unit);
  }
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::wstring> extra;
  int i = 1;
  for (; i < argc; ++i) {
    const std::wstring option = argv[i];
    if (option == L"--") break;
    if (i + 1 == argc) return fail(L"missing value after", option);
    const std::wstring value = argv[++i];
    if (option == L"--set") {
      const size_t eq = value.find(L'=', 1);
      if (eq == std::wstring::npos) return fail(L"--set needs NAME=VALUE, not", value);
      if (!SetEnvironmentVariableW(value.substr(0, eq).c_str(), value.substr(eq + 1).c_str())) {
        return fail(L"cannot set", value);
      }
    } else if (option == L"--unset") {
      SetEnvironmentVariableW(value.c_str(), nullptr);
    } else if (option == L"--arg-utf16-hex") {
      std::wstring arg;
      if (!parse_hex(value, arg)) return fail(L"bad hex", value);
      extra.push_back(arg);
    } else {
      return fail(L"unknown option", option);
    }
  }
  if (i + 1 >= argc) return fail(L"no program after", L"--");

  // The program name is split by different rules (no backslash escapes), and
  // never holds a double quote.
  const std::wstring program = argv[i + 1];
  std::wstring command_line = L"\"" + program + L"\"";
  for (int k = i + 2; k < argc; ++k) command_line += L" " + quote(argv[k]);
  for (const std::wstring& arg : extra) command_line += L" " + quote(arg);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child)) {
    return fail(L"cannot start", program);
  }
  CloseHandle(child.hThread);
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD code = 125;
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hProcess);
  return static_cast<int>(code);
}
