#include "base/utf8.h"

#include <gtest/gtest.h>

namespace vesko {
namespace {

TEST(Utf8, ErrorsNameTheSequenceLengthAndIndex) {
  const struct {
    std::string bytes;
    std::optional<std::string> error;
  } cases[] = {
      {"plain", std::nullopt},
      {"\xC3\xA6r\xC3\xB8 \xF0\x9F\x98\x80", std::nullopt},
      {"ab\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"a\xE2\x82x", "invalid utf-8 sequence of 2 bytes from index 1"},
      {"\xF0\x9F\x98x", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // a surrogate
      {"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},      // overlong
      {"ok\xE2\x82", "incomplete utf-8 byte sequence from index 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_error(c.bytes), c.error) << c.bytes;
}

TEST(Utf8, LossyReplacesEachInvalidSequenceOnce) {
  EXPECT_EQ(lossy_utf8("a\xE2\x82x\xFF\xF0\x9F"), "a\xEF\xBF\xBDx\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(lossy_utf8("\xC3\xA6"), "\xC3\xA6");
}

TEST(Utf8, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_unicode_whitespace(" \t\r\n\v\f\xC2\xA0word two\xE2\x80\x83\xE3\x80\x80"), "word two");
  EXPECT_EQ(trim_unicode_whitespace("\xE2\x80\x8B"
                                    "x"),
            "\xE2\x80\x8B"
            "x");  // zero width space is not white space
  EXPECT_EQ(trim_unicode_whitespace(" \r\n "), "");
  EXPECT_EQ(ascii_lower("ABC\xC3\x86z"), "abc\xC3\x86z");
}

}  // namespace
}  // namespace vesko
