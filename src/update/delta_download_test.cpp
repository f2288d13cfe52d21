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

}  // namespace
}  // namespace vesko
