#include "release/scan_alongside.h"

#include <vector>

namespace vesko {

ScanAlongside::ScanAlongside(std::filesystem::path path) : path_(std::move(path)), thread_([this] { run(); }) {}

ScanAlongside::~ScanAlongside() {
  {
    const std::lock_guard lock(mutex_);
    ended_ = true;
  }
  changed_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void ScanAlongside::written(std::uint64_t bytes) {
  {
    const std::lock_guard lock(mutex_);
    written_ = bytes;
  }
  changed_.notify_one();
}

void ScanAlongside::run() {
  std::vector<char> buffer(1024 * 1024);
  std::uint64_t scanned = 0;
  for (;;) {
    std::uint64_t ready = 0;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return ended_ || written_ > scanned; });
      if (written_ <= scanned) return;  // ended, and all written is scanned
      ready = written_;
    }
    if (!file_.is_open()) {
      file_.open(path_, std::ios::binary);
      if (!file_) break;
    }
    while (scanned < ready) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), ready - scanned));
      if (!file_.read(buffer.data(), static_cast<std::streamsize>(n))) break;
      scanner_.feed(std::span(buffer).first(n));
      scanned += n;
    }
    if (scanned < ready) break;
  }
  const std::lock_guard lock(mutex_);
  failed_ = true;
}

std::optional<InstallerFacts> ScanAlongside::finish() {
  {
    const std::lock_guard lock(mutex_);
    ended_ = true;
  }
  changed_.notify_one();
  thread_.join();
  // Whatever the file holds beyond what was reported (nothing, when the
  // download ended cleanly) makes the scan no scan of the file.
  if (failed_ || !file_.is_open() || file_.peek() != std::ifstream::traits_type::eof()) return std::nullopt;
  return scanner_.finish();
}

}  // namespace vesko
