#include "update/delta_download.h"

#include <gtest/gtest.h>

namespace vesko {
namespace {

// "x" for a block the seed holds, "." for one it lacks.
SeedOffsets offsets(std::string_view pattern) {
  SeedOffsets found;
  for (const char c : pattern) {
    found.push_back(c == 'x' ? std::optional<std::uint64_t>(0) : std::nullopt);
  }
  return found;
}

TEST(StretchesToFetch, MergesNeighboursAndJoinsAcrossTheNarrowestGaps) {
  const struct {
    std::string_view pattern;
    std::size_t max_requests;
    std::vector<BlockStretch> expected;
  } cases[] = {
      {"xxxx", 16, {}},
      {"", 16, {}},
      {"....", 16, {{0, 3}}},
      {"x..x.x", 16, {{1, 2}, {4, 4}}},
      {"..xx..", 16, {{0, 1}, {4, 5}}},
      // Two requests: the one-block gap is fetched again, the wide one kept.
      {".x.xxxx.", 2, {{0, 2}, {7, 7}}},
      {".x.x.", 1, {{0, 4}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stretches_to_fetch(offsets(c.pattern), c.max_requests), c.expected) << c.pattern;
  }
}

TEST(ContentRange, OnlyTheStretchAskedForCounts) {
  const struct {
    std::string_view header;
    bool matches;
  } cases[] = {
      {"bytes 100-199/5000", true},  {"bytes 100-199/*", true},
      {"bytes 100-199/4999", false}, {"bytes 0-199/5000", false},
      {"bytes 100-200/5000", false}, {"bytes 100-199/5000 ", false},
      {"bytes=100-199/5000", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(content_range_matches(c.header, 100, 199, 5000), c.matches) << c.header;
}

// The clock is the test's: every time below is given, none is measured.
TEST(WholeDownloadIsSooner, WeighsTheServersRateAgainstTheRestOfTheScan) {
  using std::chrono::milliseconds;
  constexpr std::uint64_t MIB = 1024 * 1024;
  constexpr std::uint64_t installer = 22 * MIB;
  constexpr std::uint64_t map = 54 * 1024;
  const struct {
    const char* what;
    milliseconds map_time;
    std::uint64_t scanned;
    milliseconds scan_time;
    bool sooner;
  } cases[] = {
      // Loopback: the map in a fraction of a millisecond, 22 MiB in about
      // 0.1 s, against 21 more MiB at 4 ms each.
      {"a fast server", milliseconds(0), 1 * MIB, milliseconds(4), true},
      {"a fast server, the scan half done", milliseconds(0), 11 * MIB, milliseconds(44), true},
      // 10 Mbit/s: the map takes 43 ms, the installer 17.9 s.
      {"a slow link", milliseconds(43), 1 * MIB, milliseconds(4), false},
      {"a slow link and a slow scan", milliseconds(43), 1 * MIB, milliseconds(500), false},
      // About 100 Mbit/s: the map in 4 ms, the installer in 1.67 s, against
      // 21 more MiB at 75 ms (1.58 s) or 90 ms (1.89 s) each.
      {"a scan about as slow as the link", milliseconds(4), 1 * MIB, milliseconds(75), false},
      {"a scan slower than the link", milliseconds(4), 1 * MIB, milliseconds(90), true},
      // Too little read to judge the scan's pace, or nothing left to read.
      {"less than a piece read", milliseconds(0), MIB - 1, milliseconds(4), false},
      {"the whole seed read", milliseconds(0), installer, milliseconds(90), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(whole_download_is_sooner(installer, map, c.map_time, installer, c.scanned, c.scan_time), c.sooner)
        << c.what;
  }
  EXPECT_FALSE(whole_download_is_sooner(installer, 0, milliseconds(0), installer, MIB, milliseconds(90)));
}

}  // namespace
}  // namespace vesko
