#pragma once
// The command line of a Windows child, built from its program and arguments
// so that the child's CommandLineToArgvW (or C runtime) reads the same
// arguments back.

#include <string>
#include <string_view>
#include <vector>

namespace vesko {

// One argument as it goes on a command line: in double quotes when it is
// empty or holds a blank or a tab; a double quote inside it, and the
// backslashes right before one, are escaped with backslashes.
std::string quote_windows_argument(std::string_view arg);

// The program in double quotes (its path may hold blanks, and never holds a
// quote), then each argument, quoted as above, after one blank.
std::string quote_windows_command_line(std::string_view program, const std::vector<std::string>& args);

}  // namespace vesko
