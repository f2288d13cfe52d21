#pragma once
// How commands talk to the user: progress lines on standard output, and the
// closing prompt after a run without arguments.

#include <string_view>

namespace vesko {

// Writes the line and a line feed to standard output unless `quiet` is set.
void say(bool quiet, std::string_view line);
// Writes the line and a line feed to standard output, always.
void print_line(std::string_view line);
// Writes "\nPress Enter to close.", flushes, and reads one line; every
// failure and the end of input are ignored.
void wait_for_enter();

}  // namespace vesko
