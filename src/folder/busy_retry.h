#pragma once
// Writes into the install folder wait out a file that another process still
// holds (a running vesko, a virus scanner): a few attempts, a pause apart.

#include <chrono>
#include <filesystem>
#include <functional>
#include <span>

#include "base/setup_error.h"

namespace vesko {

inline constexpr int WRITE_ATTEMPTS = 10;
inline constexpr std::chrono::milliseconds WRITE_RETRY_DELAY{300};

// Writes the whole buffer as the file, retrying while the file is busy (up to
// WRITE_ATTEMPTS, WRITE_RETRY_DELAY apart); fails as writing_error says over
// the last attempt's error.
Status write_with_retry(const std::filesystem::path& path, std::span<const char> bytes);

// "writing {path}" over the error of a write, with " (is vesko still
// running?)" after the path where the error is a busy file.
SetupError writing_error(const std::filesystem::path& path, SetupError cause);

// One attempt at a file and the pause between attempts, injectable for tests.
using FileAttempt = std::function<Status()>;
using Pause = std::function<void(std::chrono::milliseconds)>;
// Makes the attempt at `path` until it succeeds, fails otherwise than busy,
// or has been made WRITE_ATTEMPTS times; a failure as in write_with_retry.
Status retry_while_busy(const std::filesystem::path& path, const FileAttempt& attempt, const Pause& pause);
// The same attempts and pauses, failing with the last attempt's own error.
Status attempt_while_busy(const FileAttempt& attempt, const Pause& pause);

}  // namespace vesko
