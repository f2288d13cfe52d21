#include "platform/output.h"

#include <string>

#include "platform/console.h"

namespace vesko {

void say(Verbosity verbosity, std::string_view line) {
  if (verbosity == Verbosity::Normal) print_line(line);
}

void print_line(std::string_view line) {
  std::string text(line);
  text += '\n';
  platform::write_stdout(text);
}

void wait_for_enter() {
  platform::write_stdout("\nPress Enter to close.");
  platform::flush_stdout();
  platform::read_line_stdin();
}

}  // namespace vesko
