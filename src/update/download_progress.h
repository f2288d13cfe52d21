#pragma once
// How far an installer download has come, shown on a console as one line
// that is rewritten in place, at least once a second while the download
// runs: a stalled server shows its rate falling, not frozen figures.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/byte_size.h"

namespace vesko {

// What the progress line shows.
struct ProgressFigures {
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;   // nothing when the size is not known
  std::uint64_t bytes_per_second = 0;   // smoothed
  std::optional<std::uint64_t> reused;  // taken from the installed copy, not downloaded
};

// "205 kB/s", "2.1 MB/s", "512 B/s": three figures at most.
std::string rate_text(std::uint64_t bytes_per_second);
// "5 s", "2 min 5 s", "1 h 3 min": rounded up to whole seconds.
std::string time_left_text(std::uint64_t seconds);

// The one line, built here alone: "downloading vesko 0.2.0: 1.6 of 2.5 MB,
// 205 kB/s, 5 s left". Without "of ..." and the time left when the size is
// not known; without the time left while nothing arrives or once all has;
// with "(the other 20.0 MB from the installed copy)" after the total when
// part of the installer is reused.
std::string download_progress_text(std::string_view version, const ProgressFigures& figures);

// The line's figures on a clock of the caller's: what has arrived, the rate
// over the last RATE_WINDOW, and when the line is due to be drawn again.
// What had arrived when the window began is read between the samples on
// either side of its start, and the window ends at the last arrival for a
// second, so the rate holds steady on a steady link instead of swinging with
// each burst of arrivals.
class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds RATE_WINDOW{5};
  // How long the window waits at the last arrival for the next one.
  static constexpr std::chrono::seconds ARRIVAL_GRACE{1};
  // New figures are drawn at most this often; the same ones once a second.
  static constexpr std::chrono::milliseconds NEW_FIGURES_EVERY{250};
  static constexpr std::chrono::seconds REDRAW_EVERY{1};

  ProgressLine(std::string version, Clock::time_point start);
  void arrived(std::uint64_t received, std::optional<std::uint64_t> total, Clock::time_point now);
  void reusing(std::uint64_t bytes) { reused_ = bytes; }
  // The line to draw at `now` when one is due, and then counts it drawn.
  std::optional<std::string> due(Clock::time_point now);
  // The line at `now`, due or not (the final figures).
  std::string text(Clock::time_point now) const;
  ProgressFigures figures(Clock::time_point now) const;
  bool drawn() const { return drawn_at_.has_value(); }

 private:
  std::uint64_t rate(Clock::time_point now) const;

  struct Sample {
    Clock::time_point when;
    std::uint64_t received;
  };
  std::string version_;
  // Oldest first; the first is at or before the window's start.
  std::deque<Sample> samples_;
  std::optional<std::uint64_t> total_;
  std::optional<std::uint64_t> reused_;
  std::optional<Clock::time_point> drawn_at_;
  std::uint64_t drawn_received_ = 0;
};

// Draws that line on standard output when it is a console (a thread of its
// own redraws it while reads wait); prints nothing at all otherwise.
class DownloadProgress {
 public:
  using Clock = ProgressLine::Clock;
  DownloadProgress(std::string version, bool on_console);
  DownloadProgress(const DownloadProgress&) = delete;
  DownloadProgress& operator=(const DownloadProgress&) = delete;
  ~DownloadProgress();
  void update(std::uint64_t received, std::optional<std::uint64_t> total);
  // The bytes of the installer taken from the installed copy, not downloaded.
  void reusing(std::uint64_t bytes);
  // Draws the final figures and ends the line, when a line was begun.
  void finish();

 private:
  void stop_redrawing();
  void draw(const std::string& text);  // with the mutex held

  bool on_console_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  ProgressLine line_;
  std::size_t drawn_length_ = 0;
  std::thread redrawer_;
};

}  // namespace vesko
