#include "base/shown_text.h"

#include <gtest/gtest.h>

#include <string>

namespace vesko {
namespace {

using namespace std::string_literals;

TEST(ShownText, EscapesC0C1AndDelAndKeepsTheRest) {
  const struct {
    std::string text;
    const char* shown;
  } cases[] = {
      {"0.2.0", "0.2.0"},
      {"0.2.0\x1b[2J", "0.2.0\\u001B[2J"},
      {"a\0b"s, "a\\u0000b"},
      {"tab\there", "tab\\u0009here"},
      {"del\x7f", "del\\u007F"},
      {"c1 \xc2\x85 end", "c1 \\u0085 end"},
      {"not c1 \xc2\xa0 nbsp", "not c1 \xc2\xa0 nbsp"},
      {"\xc3\xbc", "\xc3\xbc"},
      {"cut \xc2", "cut \xc2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown_text(c.text), c.shown);
    EXPECT_EQ(holds_control_characters(c.text), c.text != c.shown);
  }
}

}  // namespace
}  // namespace vesko
