#pragma once
// The log a run leaves for support: what it was asked, each line it reported
// and how it ended, appended to vesko-setup.log in the user's temporary
// folder. Best-effort: a log that cannot be written changes nothing else.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vesko::platform {

inline constexpr std::string_view RUN_LOG_NAME = "vesko-setup.log";
inline constexpr std::string_view OLDER_RUN_LOG_NAME = "vesko-setup.log.1";
// A log that has reached this size is set aside (replacing the older one)
// before the next run appends to it, so the two never hold much more.
inline constexpr std::uintmax_t RUN_LOG_ROTATE_SIZE = 256 * 1024;

// Every text the log receives is passed through this first (it hides
// credentials); the log never holds a text that has not been.
using LogFilter = std::string (*)(std::string_view);

// Renames `folder`/RUN_LOG_NAME to OLDER_RUN_LOG_NAME when it holds
// `limit` bytes or more; failures are ignored.
void rotate_run_log(const std::filesystem::path& folder, std::uintmax_t limit);

// Starts this run's log in `folder` (rotated first) with `header` as its
// first line. Until then, and where the folder is not writable, every line
// is dropped.
void start_run_log(const std::filesystem::path& folder, LogFilter filter, std::string_view header);

// Drops every line from here on, as before start_run_log.
void end_run_log();

// Appends the text, each of its lines indented under the run's header.
void log_run_line(std::string_view text);

}  // namespace vesko::platform
