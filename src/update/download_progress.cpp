#include "update/download_progress.h"

#include "platform/console.h"

namespace vesko {

std::string byte_size_text(std::uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " B";
  static constexpr const char* UNITS[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  // Tenths of the unit, rounded; a unit that would show 1000.0 gives way to
  // the next one.
  long double unit = 1000;
  for (const char* name : UNITS) {
    const auto tenths = static_cast<std::uint64_t>(static_cast<long double>(bytes) * 10 / unit + 0.5L);
    if (tenths < 10000 || name == UNITS[std::size(UNITS) - 1]) {
      return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + name;
    }
    unit *= 1000;
  }
  return {};
}

std::string download_progress_text(std::string_view version, std::uint64_t received, std::optional<std::uint64_t> total,
                                   std::uint64_t bytes_per_second) {
  std::string text = "downloading vesko " + std::string(version) + ": " + byte_size_text(received);
  if (total) text += " of " + byte_size_text(*total);
  text += " (" + byte_size_text(bytes_per_second) + "/s)";
  return text;
}

namespace {
constexpr std::chrono::milliseconds REDRAW_INTERVAL{250};
}

DownloadProgress::DownloadProgress(std::string version, bool on_console)
    : version_(std::move(version)), on_console_(on_console), start_(Clock::now()) {}

void DownloadProgress::update(std::uint64_t received, std::optional<std::uint64_t> total) {
  received_ = received;
  total_ = total;
  if (!on_console_) return;
  const auto now = Clock::now();
  if (drawn_at_ && now - *drawn_at_ < REDRAW_INTERVAL) return;
  draw(now);
}

void DownloadProgress::finish() {
  if (!on_console_ || !drawn_at_) return;
  draw(Clock::now());
  platform::write_stdout("\n");
  drawn_at_.reset();
}

void DownloadProgress::draw(Clock::time_point now) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - start_).count();
  const std::uint64_t rate = elapsed > 0 ? received_ * 1000 / static_cast<std::uint64_t>(elapsed) : 0;
  std::string text = download_progress_text(version_, received_, total_, rate);
  const std::size_t length = text.size();
  // Blanks over what is left of a longer line drawn before.
  if (length < drawn_length_) text.append(drawn_length_ - length, ' ');
  platform::write_stdout("\r" + text);
  drawn_length_ = length;
  drawn_at_ = now;
}

}  // namespace vesko
