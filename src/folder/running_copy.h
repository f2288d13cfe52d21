#pragma once

#include <chrono>
#include <filesystem>

namespace vesko {

// How long the installer waits for `vesko.exe stop` before it goes on anyway:
// a copy that hangs while shutting down must not hang the install too (the
// writes that follow still wait out any file it holds).
inline constexpr std::chrono::seconds STOP_WAIT_LIMIT{30};

// Asks a running copy to stop: runs the folder's vesko.exe with "stop" when it
// is a file, output discarded and outcome ignored, then pauses 500 ms.
void stop_running_copy(const std::filesystem::path& root);

}  // namespace vesko
