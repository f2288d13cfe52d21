#pragma once
// The command line of a Windows child, built from its program and arguments
// so that the child's CommandLineToArgvW (or C runtime) reads the same
// arguments back. Each function comes for UTF-8 (the text of the layers
// above) and for UTF-16 (what CreateProcessW takes, with the program's path as
// it is, which may have no text form); the rules look only at ASCII blanks,
// tabs, quotes and backslashes, so both read the same.

#include <string>
#include <string_view>
#include <vector>

namespace vesko {

// One argument as it goes on a command line: in double quotes when it is
// empty or holds a blank or a tab; a double quote inside it, and the
// backslashes right before one, are escaped with backslashes.
std::string quote_windows_argument(std::string_view arg);
std::wstring quote_windows_argument(std::wstring_view arg);

// The program in double quotes (its path may hold blanks, and never holds a
// quote), then each argument, quoted as above, after one blank.
std::string quote_windows_command_line(std::string_view program, const std::vector<std::string>& args);
std::wstring quote_windows_command_line(std::wstring_view program, const std::vector<std::wstring>& args);

}  // namespace vesko
