#include "base/release_version.h"

#include <gtest/gtest.h>

#include <string>

namespace vesko {
namespace {

TEST(ParseVersionComponent, TakesDigitsAfterOnePlusAndGivesZeroForAnythingElse) {
  const struct {
    std::string piece;
    std::uint64_t value;
  } cases[] = {
      {"", 0},
      {"+", 0},
      {"-", 0},
      {"0", 0},
      {"7", 7},
      {"007", 7},
      {"+3", 3},
      {"++3", 0},
      {"+-3", 0},
      {"-3", 0},
      {" 1", 0},
      {"1 ", 0},
      {"v2", 0},
      {"3build", 0},
      {"1e3", 0},
      {"\xd9\xa3", 0},  // an Arabic-Indic digit is not an ASCII digit
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", 0},
      {"99999999999999999999", 0},
      {"000000000000000000000000018446744073709551615", 18446744073709551615ull},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version_component(c.piece), c.value) << '"' << c.piece << '"';
}

TEST(ParseReleaseVersion, CutsAtTheFirstHyphenAndKeepsEmptyPieces) {
  const struct {
    std::string text;
    ReleaseVersion version;
  } cases[] = {
      {"", {0}},
      {"0.1.0", {0, 1, 0}},
      {"1..2", {1, 0, 2}},
      {"1.2.", {1, 2, 0}},
      {".", {0, 0}},
      {"0.2.0-rc1", {0, 2, 0}},
      {"0.2.0-rc.1.5", {0, 2, 0}},
      {"-1.2", {0}},
      {"1.2.3+build5", {1, 2, 0}},
      {"+2.0", {2, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_release_version(c.text), c.version) << '"' << c.text << '"';
}

TEST(IsNewerRelease, ComparesPositionByPositionThenByLength) {
  EXPECT_TRUE(is_newer_release({0, 2, 0}, {0, 2}));
  EXPECT_FALSE(is_newer_release({0, 2}, {0, 2, 0}));
  EXPECT_FALSE(is_newer_release({1, 0}, {1, 0}));
  EXPECT_TRUE(is_newer_release({1, 10}, {1, 9}));
  EXPECT_FALSE(is_newer_release({1, 9, 9}, {1, 10}));
}

TEST(CheckRelease, DecidesAndWordsEveryCase) {
  const std::string twenty_nines(20, '9');
  const struct {
    std::string channel;
    std::string installed;
    bool newer;
    std::string line;
  } cases[] = {
      {"0.2.0", "0.1.0", true, "vesko 0.2.0 is available (installed: 0.1.0)"},
      {"0.1.0", "0.1.0", false, "vesko 0.1.0 is the newest (0.1.0 on the channel)"},
      {"0.1.0", "0.2.0", false, "vesko 0.2.0 is the newest (0.1.0 on the channel)"},
      {"1.10.0", "1.9.0", true, "vesko 1.10.0 is available (installed: 1.9.0)"},
      {"0.2.0-rc1", "0.2.0", false, "vesko 0.2.0 is the newest (0.2.0-rc1 on the channel)"},
      {"0.2.0", "0.2", true, "vesko 0.2.0 is available (installed: 0.2)"},
      {"0.2", "0.2.0", false, "vesko 0.2.0 is the newest (0.2 on the channel)"},
      {"0.1.0", "0", true, "vesko 0.1.0 is available (installed: 0)"},
      {"0", "0", false, "vesko 0 is the newest (0 on the channel)"},
      {"v2.0", "1.0", false, "vesko 1.0 is the newest (v2.0 on the channel)"},
      {"+2.0", "1.0", true, "vesko +2.0 is available (installed: 1.0)"},
      {"1.2.3+build5", "1.2.3", false, "vesko 1.2.3 is the newest (1.2.3+build5 on the channel)"},
      {twenty_nines + ".0", "1.0", false, "vesko 1.0 is the newest (" + twenty_nines + ".0 on the channel)"},
      {"", "0", false, "vesko 0 is the newest ( on the channel)"},
  };
  for (const auto& c : cases) {
    const ReleaseCheck result = check_release(c.channel, c.installed);
    EXPECT_EQ(result.newer, c.newer) << c.channel << " vs " << c.installed;
    EXPECT_EQ(result.line, c.line);
  }
}

}  // namespace
}  // namespace vesko
