#include "update/download_progress.h"

#include <gtest/gtest.h>

namespace vesko {
namespace {

TEST(DownloadProgressText, ShowsWhatArrivedOfHowMuchAndTheRate) {
  const struct {
    std::uint64_t received;
    std::optional<std::uint64_t> total;
    std::uint64_t rate;
    std::string text;
  } cases[] = {
      {12'345'678, 30'100'000, 2'100'000, "downloading vesko 0.2.0: 12.3 MB of 30.1 MB (2.1 MB/s)"},
      {12'345'678, std::nullopt, 2'100'000, "downloading vesko 0.2.0: 12.3 MB (2.1 MB/s)"},
      {0, 30'100'000, 0, "downloading vesko 0.2.0: 0 B of 30.1 MB (0 B/s)"},
      {0, std::nullopt, 0, "downloading vesko 0.2.0: 0 B (0 B/s)"},
      {999, 1'000, 999, "downloading vesko 0.2.0: 999 B of 1.0 kB (999 B/s)"},
      {61'440, 524'288, 1'024, "downloading vesko 0.2.0: 61.4 kB of 524.3 kB (1.0 kB/s)"},
      {999'949, 999'950, 5, "downloading vesko 0.2.0: 999.9 kB of 1.0 MB (5 B/s)"},
      {536'870'912, 536'870'912, 987'654'321, "downloading vesko 0.2.0: 536.9 MB of 536.9 MB (987.7 MB/s)"},
      {1'100'000'000, 12'000'000'000'000, 0, "downloading vesko 0.2.0: 1.1 GB of 12.0 TB (0 B/s)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(download_progress_text("0.2.0", c.received, c.total, c.rate), c.text);
  }
}

TEST(ByteSizeText, TheLargestUnitHoldsEverything) { EXPECT_EQ(byte_size_text(18'446'744'073'709'551'615u), "18.4 EB"); }

}  // namespace
}  // namespace vesko
