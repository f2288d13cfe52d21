#pragma once
// How commands talk to the user: progress lines on standard output, and the
// closing prompt after a run without arguments.

#include <string_view>

namespace vesko {

// Whether a command prints its progress lines (--quiet leaves them out).
enum class Verbosity { Normal, Quiet };

// Writes the line and a line feed to standard output unless Quiet.
void say(Verbosity verbosity, std::string_view line);
// Writes the line and a line feed to standard output, always.
void print_line(std::string_view line);
// Writes "\nPress Enter to close.", flushes, and reads one line; every
// failure and the end of input are ignored.
void wait_for_enter();

}  // namespace vesko
