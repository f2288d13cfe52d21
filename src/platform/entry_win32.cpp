// The program's entry point on Windows.
#include "platform/entry.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/windows_support.h"

// The library's default terminate handler prints the demangled type of an
// escaped exception, which links in the whole C++ demangler (about 45 KiB of
// a 1 MiB budget). Errors here travel as values and out-of-memory has its
// own handler, so a terminate is a plain abort.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

int wmain(int argc, wchar_t** argv) {
  // DLLs loaded from here on come from System32 only, never from the folder
  // the installer was downloaded to.
  ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  // Lines end with "\n" alone, also when something writes through the C runtime.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<vesko::RawArgument> args;
  for (int i = 1; i < argc; ++i) {
    const std::wstring_view arg = argv[i];
    if (auto exact = vesko::platform::utf16_to_utf8_exact(arg)) {
      args.push_back({std::move(*exact), true});
    } else {
      args.push_back({vesko::platform::utf16_to_utf8(arg), false});
    }
  }
  return vesko::setup_main(args);
}
