#pragma once
// Scans a download while it is being written: a thread reads the file as far
// as the download has come, so that its digest and build information are
// ready soon after the last byte rather than one more pass later.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "release/installer_scan.h"

namespace vesko {

class ScanAlongside {
 public:
  explicit ScanAlongside(std::filesystem::path path);
  ~ScanAlongside();
  ScanAlongside(const ScanAlongside&) = delete;
  ScanAlongside& operator=(const ScanAlongside&) = delete;

  // The first `bytes` of the file are written.
  void written(std::uint64_t bytes);
  // Ends the scan: the facts of the whole file as it now is, or nothing when
  // the file could not be read along (the caller then scans it itself).
  std::optional<InstallerFacts> finish();

 private:
  void run();

  std::filesystem::path path_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t written_ = 0;
  bool ended_ = false;
  bool failed_ = false;
  std::ifstream file_;
  InstallerScanner scanner_;
  std::thread thread_;
};

}  // namespace vesko
