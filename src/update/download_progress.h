#pragma once
// How far an installer download has come, shown on a console as one line
// that is rewritten in place.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesko {

// "512 B", "61.4 kB", "12.3 MB", "1.1 GB": decimal units, one decimal place
// from kilobytes on.
std::string byte_size_text(std::uint64_t bytes);

// "downloading vesko 0.2.0: 12.3 MB of 30.1 MB (2.1 MB/s)"; without "of ..."
// when the size is not known.
std::string download_progress_text(std::string_view version, std::uint64_t received, std::optional<std::uint64_t> total,
                                   std::uint64_t bytes_per_second);

// Draws that line on standard output when it is a console, at most four
// times a second; prints nothing at all otherwise.
class DownloadProgress {
 public:
  using Clock = std::chrono::steady_clock;
  DownloadProgress(std::string version, bool on_console);
  void update(std::uint64_t received, std::optional<std::uint64_t> total);
  // Draws the final figures and ends the line, when a line was begun.
  void finish();

 private:
  void draw(Clock::time_point now);

  std::string version_;
  bool on_console_;
  Clock::time_point start_;
  std::optional<Clock::time_point> drawn_at_;
  std::size_t drawn_length_ = 0;
  std::uint64_t received_ = 0;
  std::optional<std::uint64_t> total_;
};

}  // namespace vesko
