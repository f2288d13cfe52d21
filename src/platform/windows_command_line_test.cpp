#include "platform/windows_command_line.h"

#include <gtest/gtest.h>

namespace vesko {
namespace {

// A reader of command lines by the rules of CommandLineToArgvW for the
// arguments after the program, so that every quoted form is also checked by
// reading it back.
std::vector<std::string> read_back(std::string_view line) {
  std::vector<std::string> args;
  size_t i = 0;
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) return args;
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
      if (i < line.size() && line[i] == '"') {
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          arg += '"';
        } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(backslashes, '\\');
        if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg += line[i++];
      }
    }
    args.push_back(arg);
  }
}

// Each byte as one wide code unit: the quoting rules see only ASCII.
std::wstring widened(std::string_view text) {
  std::wstring wide;
  for (const char c : text) wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return wide;
}

TEST(WindowsCommandLine, QuotesAnArgumentOnlyWhenItNeedsIt) {
  struct Case {
    std::string arg;
    std::string quoted;
  } cases[] = {
      {"install", "install"},
      {"-NoProfile", "-NoProfile"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"C:\\Program Files\\vesko\\", "\"C:\\Program Files\\vesko\\\\\""},
      {"C:\\plain\\path\\", "C:\\plain\\path\\"},
      {"C:\\a b\\wheels\\x.whl", "\"C:\\a b\\wheels\\x.whl\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\"b", "a\\\"b"},
      {"a\\\"b", "a\\\\\\\"b"},
      {"a\\\\b", "a\\\\b"},
      {"vesko-search[anthropic] @ file:///C:/x/vesko_search-0.1.0-py3-none-any.whl",
       "\"vesko-search[anthropic] @ file:///C:/x/vesko_search-0.1.0-py3-none-any.whl\""},
      {"50% & <more> | ^", "\"50% & <more> | ^\""},
      {"n\xC3\xA4me", "n\xC3\xA4me"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    EXPECT_EQ(quote_windows_argument(c.arg), c.quoted);
    EXPECT_EQ(read_back(c.quoted), std::vector<std::string>{c.arg});
    // The UTF-16 form quotes the same: each byte widened stays where it was.
    EXPECT_EQ(quote_windows_argument(widened(c.arg)), widened(c.quoted));
  }
}

TEST(WindowsCommandLine, PutsTheProgramInQuotesAndSeparatesArgumentsByOneBlank) {
  EXPECT_EQ(quote_windows_command_line("C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe",
                                       {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command",
                                        "-"}),
            "\"C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe\" -NoProfile -NonInteractive "
            "-ExecutionPolicy Bypass -Command -");
  EXPECT_EQ(quote_windows_command_line("C:\\Program Files\\x\\uv.exe", {}), "\"C:\\Program Files\\x\\uv.exe\"");
  const std::vector<std::string> args = {"tool", "", "a b", "c\\\"", "d\\ e\\"};
  const std::string line = quote_windows_command_line("C:\\u v\\uv.exe", args);
  EXPECT_EQ(line, "\"C:\\u v\\uv.exe\" tool \"\" \"a b\" c\\\\\\\" \"d\\ e\\\\\"");
  const size_t after_program = line.find('"', 1) + 1;
  EXPECT_EQ(read_back(std::string_view(line).substr(after_program)), args);
}

TEST(WindowsCommandLine, TheUtf16FormTakesTheProgramPathAsItIs) {
  // A lone surrogate has no UTF-8 form; the path still goes in unchanged.
  const std::wstring program = std::wstring(L"C:\\x") + wchar_t(0xD800) + L" y\\uv.exe";
  EXPECT_EQ(quote_windows_command_line(program, {L"tool", L"", L"a b", L"c\\\""}),
            L"\"" + program + L"\" tool \"\" \"a b\" c\\\\\\\"");
}

}  // namespace
}  // namespace vesko
