#include "platform/console.h"

#include <unistd.h>
#include <cerrno>
#include <cstdio>

namespace vesko::platform {
namespace {

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed or broken stream: nothing more to say there
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

// Unbuffered: every line reaches the stream at once, so nothing needs flushing
// and the order of standard output and error is the order of the calls.
void write_stdout(std::string_view text) { write_all(STDOUT_FILENO, text); }
void write_stderr(std::string_view text) { write_all(STDERR_FILENO, text); }
void flush_stdout() {}
bool stdout_is_console() { return ::isatty(STDOUT_FILENO) == 1; }

ConsoleUse console_use() {
  const bool terminal = ::isatty(STDIN_FILENO) == 1 || ::isatty(STDOUT_FILENO) == 1 || ::isatty(STDERR_FILENO) == 1;
  return terminal ? ConsoleUse::Shared : ConsoleUse::None;
}

bool stdin_is_console() { return ::isatty(STDIN_FILENO) == 1; }
bool in_service_session() { return false; }

void read_line_stdin() {
  char c = 0;
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') return;
  }
}

}  // namespace vesko::platform
