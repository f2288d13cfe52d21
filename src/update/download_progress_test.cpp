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
  EXPECT_EQ(download_progress_text("0.2.0", 1'200'000, 3'400'000, 2'100'000, 30'100'000),
            "downloading vesko 0.2.0: 1.2 MB of 3.4 MB (the other 30.1 MB from the installed copy) (2.1 MB/s)");
}

// On a clock of the test's own: new figures at most four times a second,
// the same figures again each second, and the rate over the last five
// seconds, so that a stall shows as a falling rate.
TEST(ProgressLine, IsRedrawnEverySecondAndAStallShowsAFallingRate) {
  using namespace std::chrono_literals;
  const ProgressLine::Clock::time_point t0{};
  ProgressLine line("0.2.0", t0);
  const struct {
    std::chrono::milliseconds at;
    std::optional<std::uint64_t> received;  // an arrival, or only a look at the clock
    std::optional<std::string> drawn;
  } steps[] = {
      {0ms, 0, "0 B of 10.0 MB (0 B/s)"},
      {500ms, 1'000'000, "1.0 MB of 10.0 MB (2.0 MB/s)"},
      {600ms, 1'100'000, std::nullopt},  // new figures, but too soon
      {1000ms, 2'000'000, "2.0 MB of 10.0 MB (2.0 MB/s)"},
      // The server stalls: the line keeps coming, its rate falling.
      {1500ms, std::nullopt, std::nullopt},
      {2000ms, std::nullopt, "2.0 MB of 10.0 MB (1.0 MB/s)"},
      {2999ms, std::nullopt, std::nullopt},
      {3000ms, std::nullopt, "2.0 MB of 10.0 MB (666.7 kB/s)"},
      {4000ms, std::nullopt, "2.0 MB of 10.0 MB (500.0 kB/s)"},
      {5000ms, std::nullopt, "2.0 MB of 10.0 MB (400.0 kB/s)"},
      {6000ms, std::nullopt, "2.0 MB of 10.0 MB (0 B/s)"},  // nothing in the last five seconds
      {7000ms, std::nullopt, "2.0 MB of 10.0 MB (0 B/s)"},
      // It comes back: the rate is the window's, not the whole download's.
      {8000ms, 3'000'000, "3.0 MB of 10.0 MB (200.0 kB/s)"},
  };
  for (const auto& step : steps) {
    const auto now = t0 + step.at;
    if (step.received) line.arrived(*step.received, 10'000'000, now);
    const std::optional<std::string> expected = step.drawn ? std::optional("downloading vesko 0.2.0: " + *step.drawn)
                                                           : std::nullopt;
    EXPECT_EQ(line.due(now), expected) << step.at.count() << " ms";
  }
  EXPECT_EQ(line.text(t0 + 8000ms), "downloading vesko 0.2.0: 3.0 MB of 10.0 MB (200.0 kB/s)");
}

TEST(ByteSizeText, TheLargestUnitHoldsEverything) { EXPECT_EQ(byte_size_text(18'446'744'073'709'551'615u), "18.4 EB"); }

}  // namespace
}  // namespace vesko
