// The child the platform's process tests start, on both systems. The first
// argument names one small job; standard streams are raw bytes.
//   echo      standard input back on standard output, "read <n>" on standard
//             error, exit code 7
//   flood     1 MiB on standard output, 1 MiB on standard error, then "end"
//             on standard output: more than both pipes hold, written before
//             anything is read
//   args      every further argument on a line of its own (UTF-8)
//   env       every variable whose name is VESKO_TEST_VAR in any case, as
//             "name=value" lines (UTF-8)
//   wait      reads standard input to its end, exit code 3
//   exit <n>  exit code n (decimal; on Windows up to 32 bits)
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>
#else
extern char** environ;
#endif

namespace {

std::string read_all(std::FILE* in) {
  std::string all;
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) all.append(buffer, got);
  return all;
}

void put(std::FILE* out, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

bool is_test_var(std::string_view name) {
  constexpr std::string_view wanted = "VESKO_TEST_VAR";
  if (name.size() != wanted.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i] >= 'a' && name[i] <= 'z' ? static_cast<char>(name[i] - 'a' + 'A') : name[i];
    if (c != wanted[i]) return false;
  }
  return true;
}

#ifdef _WIN32
std::string utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                      nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// The arguments as the system's own parser splits the command line.
std::vector<std::string> arguments() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(utf8(argv[i]));
  ::LocalFree(argv);
  return args;
}

std::vector<std::string> environment() {
  std::vector<std::string> entries;
  wchar_t* block = ::GetEnvironmentStringsW();
  for (const wchar_t* p = block; *p != L'\0'; p += std::wcslen(p) + 1) entries.push_back(utf8(p));
  ::FreeEnvironmentStringsW(block);
  return entries;
}

[[noreturn]] void exit_with(unsigned long code) {
  std::fflush(nullptr);
  ::ExitProcess(static_cast<UINT>(code));
}
#else
std::vector<std::string> arguments(int argc, char** argv) { return {argv + 1, argv + argc}; }

std::vector<std::string> environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

[[noreturn]] void exit_with(unsigned long code) { std::exit(static_cast<int>(code)); }
#endif

int run(const std::vector<std::string>& args) {
  if (args.empty()) return 2;
  const std::string& job = args[0];
  if (job == "echo") {
    const std::string input = read_all(stdin);
    put(stdout, input);
    put(stderr, "read " + std::to_string(input.size()));
    return 7;
  }
  if (job == "flood") {
    put(stdout, std::string(1 << 20, 'o'));
    put(stderr, std::string(1 << 20, 'e'));
    put(stdout, "end");
    return 0;
  }
  if (job == "args") {
    for (size_t i = 1; i < args.size(); ++i) put(stdout, args[i] + "\n");
    return 0;
  }
  if (job == "env") {
    // Names start after the first character: Windows keeps hidden "=C:=..." entries.
    for (const std::string& entry : environment())
      if (const size_t equals = entry.find('=', 1); equals != std::string::npos && is_test_var(entry.substr(0, equals)))
        put(stdout, entry + "\n");
    return 0;
  }
  if (job == "wait") {
    read_all(stdin);
    return 3;
  }
  if (job == "exit" && args.size() == 2) exit_with(std::strtoul(args[1].c_str(), nullptr, 10));
  return 2;
}

}  // namespace

int main([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
#ifdef _WIN32
  // Bytes in and out unchanged: no CRLF translation, no end at a Ctrl-Z.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  exit_with(static_cast<unsigned long>(run(arguments())));
#else
  return run(arguments(argc, argv));
#endif
}
