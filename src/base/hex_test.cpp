#include "base/hex.h"

#include <gtest/gtest.h>

#include <array>

namespace vesko {
namespace {

TEST(Hex, WritesEveryByteAsTwoLowerCaseDigits) {
  const std::array<unsigned char, 5> bytes{0x00, 0x09, 0x0A, 0xA0, 0xFF};
  EXPECT_EQ(lower_hex(bytes), "00090aa0ff");
  EXPECT_EQ(lower_hex({}), "");
}

TEST(Hex, WritesANumberInAFixedNumberOfDigits) {
  const struct {
    std::uint64_t value;
    int digits;
    HexLetters letters;
    const char* text;
  } cases[] = {
      {0x1B, 2, HexLetters::Upper, "1B"},
      {0x7, 2, HexLetters::Upper, "07"},
      {0xC0000022, 8, HexLetters::Upper, "C0000022"},
      {0xcbf29ce484222325, 16, HexLetters::Lower, "cbf29ce484222325"},
      {0x1, 16, HexLetters::Lower, "0000000000000001"},
      {0x123, 2, HexLetters::Lower, "23"},  // only the digits asked for
  };
  for (const auto& c : cases) EXPECT_EQ(fixed_hex(c.value, c.digits, c.letters), c.text) << c.text;
}

TEST(Hex, ReadsADigitOfEitherCaseAndNothingElse) {
  EXPECT_EQ(hex_digit_value('0'), 0);
  EXPECT_EQ(hex_digit_value('f'), 15);
  EXPECT_EQ(hex_digit_value('F'), 15);
  for (const int c : {int{'g'}, int{'G'}, int{'/'}, int{':'}, int{'@'}, int{'`'}, -1})
    EXPECT_EQ(hex_digit_value(c), -1) << c;
}

}  // namespace
}  // namespace vesko
