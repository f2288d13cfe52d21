#include "update/download_progress.h"

#include "platform/console.h"

namespace vesko {

std::string rate_text(std::uint64_t bytes_per_second) {
  if (bytes_per_second < 1000) return std::to_string(bytes_per_second) + " B/s";
  std::string size = byte_size_text(bytes_per_second);  // "205.3 kB", "2.1 MB"
  // From 10 on the tenths say nothing a reader wants.
  if (const auto point = size.find('.'); point != std::string::npos && point >= 2) {
    const auto unit = size.find(' ', point);
    const std::uint64_t whole = std::stoull(size.substr(0, point));
    const bool round_up = size[point + 1] >= '5';
    if (whole + (round_up ? 1 : 0) < 1000) size = std::to_string(whole + (round_up ? 1 : 0)) + size.substr(unit);
  }
  return size + "/s";
}

std::string time_left_text(std::uint64_t seconds) {
  if (seconds < 60) return std::to_string(seconds) + " s";
  if (seconds < 3600) return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
  const std::uint64_t minutes = (seconds + 59) / 60;
  return std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min";
}

std::string download_progress_text(std::string_view version, const ProgressFigures& figures) {
  std::string text = "downloading vesko " + std::string(version) + ": ";
  const std::string received = byte_size_text(figures.received);
  if (figures.total) {
    const std::string total = byte_size_text(*figures.total);
    const auto unit_of = [](const std::string& size) { return size.substr(size.find(' ')); };
    // "1.6 of 2.5 MB": the unit once when both share it.
    text += unit_of(received) == unit_of(total) ? received.substr(0, received.find(' ')) : received;
    text += " of " + total;
  } else {
    text += received;
  }
  if (figures.reused) text += " (the other " + byte_size_text(*figures.reused) + " from the installed copy)";
  text += ", " + rate_text(figures.bytes_per_second);
  if (figures.total && *figures.total > figures.received && figures.bytes_per_second > 0) {
    const std::uint64_t left = *figures.total - figures.received;
    text += ", " + time_left_text((left + figures.bytes_per_second - 1) / figures.bytes_per_second) + " left";
  }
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
  // The window ends at the last arrival while the next may still be on its
  // way, so the rate holds steady between the bursts of a steady link; after
  // that it moves on with the clock, and a stall shows as a falling rate.
  const Clock::time_point end = std::max(last.when, now - std::chrono::duration_cast<Clock::duration>(ARRIVAL_GRACE));
  const Clock::time_point window_start = end - RATE_WINDOW;
  // A download younger than the window: its whole life so far.
  Clock::time_point from = samples_.front().when;
  long double received_then = static_cast<long double>(samples_.front().received);
  if (from < window_start) {
    from = window_start;
    // The samples on either side of the window's start.
    Sample before = samples_.front();
    std::optional<Sample> after;
    for (const Sample& sample : samples_) {
      if (sample.when <= window_start) {
        before = sample;
      } else {
        after = sample;
        break;
      }
    }
    received_then = static_cast<long double>(before.received);
    if (after) {
      const long double span = static_cast<long double>((after->when - before.when).count());
      const long double into = static_cast<long double>((window_start - before.when).count());
      received_then += static_cast<long double>(after->received - before.received) * into / span;
    }
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::duration<long double>>(end - from).count();
  if (elapsed <= 0) return 0;
  const long double arrived = static_cast<long double>(last.received) - received_then;
  return arrived <= 0 ? 0 : static_cast<std::uint64_t>(arrived / elapsed + 0.5L);
}

ProgressFigures ProgressLine::figures(Clock::time_point now) const {
  return {samples_.back().received, total_, rate(now), reused_};
}

std::string ProgressLine::text(Clock::time_point now) const { return download_progress_text(version_, figures(now)); }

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
