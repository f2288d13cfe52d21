#include "platform/path_text.h"

#include <gtest/gtest.h>

#include "platform/windows_support.h"

namespace vesko::platform {
namespace {

TEST(PathText, LoneSurrogatesBecomeReplacementCharacters) {
  struct Case {
    std::wstring wide;
    std::string lossy;
    bool exact;
  } cases[] = {
      {L"C:\\plain", "C:\\plain", true},
      {L"C:\\n\u00e4me\\\u6587", "C:\\n\xC3\xA4me\\\xE6\x96\x87", true},
      {std::wstring(L"x\xD83D\xDE00y"), "x\xF0\x9F\x98\x80y", true},  // a surrogate pair
      {std::wstring(L"a\xD800"
                    L"b"),
       "a\xEF\xBF\xBD"
       "b",
       false},                                                             // a lone high surrogate
      {std::wstring(L"a\xDC00"), "a\xEF\xBF\xBD", false},                  // a lone low surrogate at the end
      {std::wstring(L"\xDC00\xD800"), "\xEF\xBF\xBD\xEF\xBF\xBD", false},  // a pair in the wrong order
      {L"", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lossy);
    const std::filesystem::path path(c.wide);
    EXPECT_EQ(path_text(path), c.lossy);
    EXPECT_EQ(path_text_exact(path).has_value(), c.exact);
    if (c.exact) {
      EXPECT_EQ(path_text_exact(path), c.lossy);
      EXPECT_EQ(path_from_text(c.lossy).native(), c.wide);
    }
  }
}

TEST(PathText, InvalidUtf8BecomesReplacementCharacters) {
  EXPECT_EQ(utf8_to_utf16("a\xFF"
                          "b"),
            L"a\uFFFDb");
  EXPECT_EQ(path_from_text("C:\\Users\\J\xC3\xBCrgen").native(), L"C:\\Users\\J\u00fcrgen");
}

}  // namespace
}  // namespace vesko::platform
