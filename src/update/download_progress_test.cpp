#include "update/download_progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace vesko {
namespace {

TEST(DownloadProgressText, ShowsWhatArrivedOfHowMuchTheRateAndTheTimeLeft) {
  const struct {
    std::uint64_t received;
    std::optional<std::uint64_t> total;
    std::uint64_t rate;
    std::string text;
  } cases[] = {
      {1'600'000, 2'500'000, 205'000, "1.6 of 2.5 MB, 205 kB/s, 5 s left"},
      {12'345'678, 30'100'000, 2'100'000, "12.3 of 30.1 MB, 2.1 MB/s, 9 s left"},
      // Without a size there is no time left to tell.
      {12'345'678, std::nullopt, 2'100'000, "12.3 MB, 2.1 MB/s"},
      // Nor while nothing arrives, nor once everything has.
      {0, 30'100'000, 0, "0 B of 30.1 MB, 0 B/s"},
      {0, std::nullopt, 0, "0 B, 0 B/s"},
      {536'870'912, 536'870'912, 987'654'321, "536.9 of 536.9 MB, 988 MB/s"},
      // Each size with its unit where they differ; seconds rounded up.
      {999, 1'000, 999, "999 B of 1.0 kB, 999 B/s, 1 s left"},
      {999'949, 999'950, 5, "999.9 kB of 1.0 MB, 5 B/s, 1 s left"},
      {61'440, 524'288, 1'024, "61.4 of 524.3 kB, 1.0 kB/s, 7 min 32 s left"},
      {0, 1'000'000'000, 100'000, "0 B of 1.0 GB, 100 kB/s, 2 h 47 min left"},
      {1'100'000'000, 12'000'000'000'000, 0, "1.1 GB of 12.0 TB, 0 B/s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(download_progress_text("0.2.0", {c.received, c.total, c.rate, std::nullopt}),
              "downloading vesko 0.2.0: " + c.text);
  }
  // Part of the installer taken from the installed copy: what is fetched, of what is needed.
  EXPECT_EQ(download_progress_text("0.2.0", {1'200'000, 3'400'000, 2'100'000, 30'100'000}),
            "downloading vesko 0.2.0: 1.2 of 3.4 MB (the other 30.1 MB from the installed copy), 2.1 MB/s, 2 s left");
}

// On a clock of the test's own: new figures at most four times a second,
// the same figures again each second, and the rate over the last five
// seconds, held at the last arrival for a second and then falling while
// nothing comes, so that a stall shows.
TEST(ProgressLine, IsRedrawnEverySecondAndAStallShowsAFallingRate) {
  using namespace std::chrono_literals;
  const ProgressLine::Clock::time_point t0{};
  ProgressLine line("0.2.0", t0);
  const struct {
    std::chrono::milliseconds at;
    std::optional<std::uint64_t> received;  // an arrival, or only a look at the clock
    std::optional<std::string> drawn;
  } steps[] = {
      {0ms, 0, "0 B of 10.0 MB, 0 B/s"},
      {500ms, 1'000'000, "1.0 of 10.0 MB, 2.0 MB/s, 5 s left"},
      {600ms, 1'100'000, std::nullopt},  // new figures, but too soon
      {1000ms, 2'000'000, "2.0 of 10.0 MB, 2.0 MB/s, 4 s left"},
      // The server stalls: the line keeps coming, its rate falling after a second.
      {1500ms, std::nullopt, std::nullopt},
      {2000ms, std::nullopt, "2.0 of 10.0 MB, 2.0 MB/s, 4 s left"},
      {2999ms, std::nullopt, std::nullopt},
      {3000ms, std::nullopt, "2.0 of 10.0 MB, 1.0 MB/s, 8 s left"},
      {4000ms, std::nullopt, "2.0 of 10.0 MB, 667 kB/s, 12 s left"},
      {5000ms, std::nullopt, "2.0 of 10.0 MB, 500 kB/s, 16 s left"},
      {6000ms, std::nullopt, "2.0 of 10.0 MB, 400 kB/s, 20 s left"},
      {7000ms, std::nullopt, "2.0 of 10.0 MB, 0 B/s"},  // nothing in the window
      // It comes back: the rate is the window's, what had arrived at its
      // start read between the arrivals around it.
      {8000ms, 3'000'000, "3.0 of 10.0 MB, 143 kB/s, 50 s left"},
  };
  for (const auto& step : steps) {
    const auto now = t0 + step.at;
    if (step.received) line.arrived(*step.received, 10'000'000, now);
    const std::optional<std::string> expected = step.drawn ? std::optional("downloading vesko 0.2.0: " + *step.drawn)
                                                           : std::nullopt;
    EXPECT_EQ(line.due(now), expected) << step.at.count() << " ms";
  }
  EXPECT_EQ(line.text(t0 + 8000ms), "downloading vesko 0.2.0: 3.0 of 10.0 MB, 143 kB/s, 50 s left");
}

// A steady 200 kB/s that arrives in uneven bursts of 128 kB: the rate shown
// stays within 5% of it at every look, between bursts too (a window that
// ends at the clock and starts at an arrival swings by 10% and more).
TEST(ProgressLine, ASteadyLinkInBurstsShowsASteadyRate) {
  using namespace std::chrono_literals;
  const ProgressLine::Clock::time_point t0{};
  ProgressLine line("0.2.0", t0);
  const std::chrono::milliseconds gaps[] = {400ms, 880ms, 640ms};
  std::uint64_t received = 0;
  auto next = t0 + gaps[0];
  std::size_t burst = 0;
  std::uint64_t lowest = UINT64_MAX, highest = 0;
  for (auto now = t0; now <= t0 + 30s; now += 50ms) {
    while (next <= now) {
      received += 128'000;
      line.arrived(received, 100'000'000, next);
      next += gaps[++burst % 3];
    }
    if (now < t0 + 6s) continue;  // a full window first
    const std::uint64_t rate = line.figures(now).bytes_per_second;
    lowest = std::min(lowest, rate);
    highest = std::max(highest, rate);
  }
  EXPECT_GE(lowest, 190'000u);
  EXPECT_LE(highest, 210'000u);
}

TEST(ByteSizeText, TheLargestUnitHoldsEverything) { EXPECT_EQ(byte_size_text(18'446'744'073'709'551'615u), "18.4 EB"); }

}  // namespace
}  // namespace vesko
