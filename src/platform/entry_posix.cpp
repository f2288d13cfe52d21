// The program's entry point on POSIX.
#include "platform/entry.h"

#include <csignal>
#include <vector>

#include "base/utf8.h"

int main(int argc, char** argv) {
  // A closed reader of our output must not kill us; writes just fail.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<vesko::RawArgument> args;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    args.push_back({vesko::lossy_utf8(arg), !vesko::utf8_error(arg)});
  }
  return vesko::setup_main(args);
}
