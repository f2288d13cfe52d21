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
                                   std::uint64_t bytes_per_second, std::optional<std::uint64_t> reused) {
  std::string text = "downloading vesko " + std::string(version) + ": " + byte_size_text(received);
  if (total) text += " of " + byte_size_text(*total);
  if (reused) text += " (the other " + byte_size_text(*reused) + " from the installed copy)";
  text += " (" + byte_size_text(bytes_per_second) + "/s)";
  return text;
}

// --- ProgressLine ---------------------------------------------------------------

ProgressLine::ProgressLine(std::string version, Clock::time_point start) : version_(std::move(version)) {
  samples_.push_back({start, 0});
}

void ProgressLine::arrived(std::uint64_t received, std::optional<std::uint64_t> total, Clock::time_point now) {
  total_ = total;
  samples_.push_back({now, received});
  // Keeps one sample at or before the window's start, none older.
  while (samples_.size() > 2 && samples_[1].when <= now - RATE_WINDOW) samples_.pop_front();
}

std::uint64_t ProgressLine::rate(Clock::time_point now) const {
  const Sample& last = samples_.back();
  // What had arrived when the window began: the last sample up to then.
  const Clock::time_point window_start = now - RATE_WINDOW;
  Sample first = samples_.front();
  for (const Sample& sample : samples_) {
    if (sample.when > window_start) break;
    first = sample;
  }
  const Clock::time_point from = std::max(first.when, window_start);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - from).count();
  if (elapsed <= 0) return 0;
  return (last.received - first.received) * 1000 / static_cast<std::uint64_t>(elapsed);
}

std::string ProgressLine::text(Clock::time_point now) const {
  return download_progress_text(version_, samples_.back().received, total_, rate(now), reused_);
}

std::optional<std::string> ProgressLine::due(Clock::time_point now) {
  if (drawn_at_) {
    const auto since = now - *drawn_at_;
    const bool new_figures = samples_.back().received != drawn_received_;
    if (since < (new_figures ? std::chrono::duration_cast<Clock::duration>(NEW_FIGURES_EVERY)
                             : std::chrono::duration_cast<Clock::duration>(REDRAW_EVERY))) {
      return std::nullopt;
    }
  }
  drawn_at_ = now;
  drawn_received_ = samples_.back().received;
  return text(now);
}

// --- DownloadProgress -----------------------------------------------------------

DownloadProgress::DownloadProgress(std::string version, bool on_console)
    : on_console_(on_console), line_(std::move(version), Clock::now()) {
  if (!on_console_) return;
  // Redraws while a read waits, so that a stall shows.
  redrawer_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, ProgressLine::NEW_FIGURES_EVERY, [this] { return stopping_; })) {
      if (!line_.drawn()) continue;  // the first line comes with the first figures
      if (auto text = line_.due(Clock::now())) draw(*text);
    }
  });
}

DownloadProgress::~DownloadProgress() { stop_redrawing(); }

void DownloadProgress::stop_redrawing() {
  if (!redrawer_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  redrawer_.join();
}

void DownloadProgress::update(std::uint64_t received, std::optional<std::uint64_t> total) {
  if (!on_console_) return;
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  line_.arrived(received, total, now);
  if (auto text = line_.due(now)) draw(*text);
}

void DownloadProgress::reusing(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  line_.reusing(bytes);
}

void DownloadProgress::finish() {
  stop_redrawing();
  if (!on_console_) return;
  std::lock_guard lock(mutex_);
  if (!line_.drawn()) return;
  draw(line_.text(Clock::now()));
  platform::write_stdout("\n");
  drawn_length_ = 0;
  on_console_ = false;
}

void DownloadProgress::draw(const std::string& line) {
  std::string text = line;
  const std::size_t length = text.size();
  // Blanks over what is left of a longer line drawn before.
  if (length < drawn_length_) text.append(drawn_length_ - length, ' ');
  platform::write_stdout("\r" + text);
  drawn_length_ = length;
}

}  // namespace vesko
