#include "platform/windows_command_line.h"

namespace vesko {
namespace {

template <class Char>
std::basic_string<Char> quote_argument(std::basic_string_view<Char> arg) {
  const Char blanks[] = {Char(' '), Char('\t'), Char()};
  const bool quote = arg.empty() || arg.find_first_of(blanks) != std::basic_string_view<Char>::npos;
  std::basic_string<Char> out;
  if (quote) out += Char('"');
  size_t backslashes = 0;
  for (const Char c : arg) {
    if (c == Char('\\')) {
      ++backslashes;
    } else {
      // 2n+1 backslashes before a quote read back as n backslashes and the quote.
      if (c == Char('"')) out.append(backslashes + 1, Char('\\'));
      backslashes = 0;
    }
    out += c;
  }
  // Backslashes before the closing quote are doubled so they stay backslashes.
  if (quote) {
    out.append(backslashes, Char('\\'));
    out += Char('"');
  }
  return out;
}

template <class Char>
std::basic_string<Char> quote_command_line(std::basic_string_view<Char> program,
                                           const std::vector<std::basic_string<Char>>& args) {
  // The program name is read up to the next quote, without backslash escapes.
  std::basic_string<Char> line(1, Char('"'));
  line += program;
  line += Char('"');
  for (const std::basic_string<Char>& arg : args) {
    line += Char(' ');
    line += quote_argument<Char>(arg);
  }
  return line;
}

}  // namespace

std::string quote_windows_argument(std::string_view arg) { return quote_argument(arg); }
std::wstring quote_windows_argument(std::wstring_view arg) { return quote_argument(arg); }

std::string quote_windows_command_line(std::string_view program, const std::vector<std::string>& args) {
  return quote_command_line(program, args);
}

std::wstring quote_windows_command_line(std::wstring_view program, const std::vector<std::wstring>& args) {
  return quote_command_line(program, args);
}

}  // namespace vesko
