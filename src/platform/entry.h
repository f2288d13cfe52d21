#pragma once
// The boundary between the OS entry point (entry_*.cpp, which turns the
// command line into UTF-8) and the program, which defines setup_main.

#include <string>
#include <vector>

namespace vesko {

// One command-line argument as the platform handed it over: its UTF-8 text,
// with U+FFFD for what could not be read when it is not valid Unicode.
struct RawArgument {
  std::string text;
  bool valid_unicode = true;
};

// Parses, runs one command, prints the error line, prompts after a run
// without arguments, and returns the exit status (0 or 1). Defined by the
// program (cli/setup_main.cpp), called by the entry point.
int setup_main(const std::vector<RawArgument>& args);

}  // namespace vesko
