#pragma once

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
// without arguments, and returns the exit status (0 or 1).
int setup_main(const std::vector<RawArgument>& args);

}  // namespace vesko
