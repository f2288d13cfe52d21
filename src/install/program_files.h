#pragma once
// Writes the payload's files into an install folder, waiting out files that
// another process still holds.

#include <chrono>
#include <filesystem>
#include <functional>
#include <span>

#include "base/setup_error.h"
#include "payload/reader.h"

namespace vesko {

inline constexpr int WRITE_ATTEMPTS = 10;
inline constexpr std::chrono::milliseconds WRITE_RETRY_DELAY{300};

// Creates `destination`, removes its `wheels` folder, then writes every entry
// in order; stops at the first failure.
Status extract_payload(const Payload& payload, const std::filesystem::path& destination);

// Writes the whole buffer as the file, retrying while the file is busy (up to
// WRITE_ATTEMPTS, WRITE_RETRY_DELAY apart); fails with
// "writing {path} (is vesko still running?)" over the last attempt's error.
Status write_with_retry(const std::filesystem::path& path, std::span<const char> bytes);

// "writing {path} (is vesko still running?)" over the error of a write.
SetupError writing_error(const std::filesystem::path& path, SetupError cause);

// The same loop over an injected single attempt and pause, for tests.
using WriteAttempt = std::function<Status(const std::filesystem::path&, std::span<const char>)>;
using Pause = std::function<void(std::chrono::milliseconds)>;
Status write_with_retry(const std::filesystem::path& path, std::span<const char> bytes, const WriteAttempt& attempt,
                        const Pause& pause);

}  // namespace vesko
