#include "platform/windows_command_line.h"

namespace vesko {

std::string quote_windows_argument(std::string_view arg) {
  const bool quote = arg.empty() || arg.find_first_of(" \t") != std::string_view::npos;
  std::string out;
  if (quote) out += '"';
  size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
    } else {
      // 2n+1 backslashes before a quote read back as n backslashes and the quote.
      if (c == '"') out.append(backslashes + 1, '\\');
      backslashes = 0;
    }
    out += c;
  }
  // Backslashes before the closing quote are doubled so they stay backslashes.
  if (quote) {
    out.append(backslashes, '\\');
    out += '"';
  }
  return out;
}

std::string quote_windows_command_line(std::string_view program, const std::vector<std::string>& args) {
  // The program name is read up to the next quote, without backslash escapes.
  std::string line = "\"";
  line += program;
  line += '"';
  for (const std::string& arg : args) {
    line += ' ';
    line += quote_windows_argument(arg);
  }
  return line;
}

}  // namespace vesko
