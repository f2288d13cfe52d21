#include "folder/busy_retry.h"

#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/process.h"

namespace vesko {

SetupError writing_error(const std::filesystem::path& path, SetupError cause) {
  // The hint only where another program holds the file: a full disk or a
  // refused folder has nothing to do with a running vesko.
  const bool busy = platform::is_busy(cause);
  return std::move(cause).context("writing " + platform::path_text(path) + (busy ? " (is vesko still running?)" : ""));
}

Status attempt_while_busy(const FileAttempt& attempt, const Pause& pause) {
  for (int made = 1;; ++made) {
    Status outcome = attempt();
    if (outcome || !platform::is_busy(outcome.error()) || made == WRITE_ATTEMPTS) return outcome;
    pause(WRITE_RETRY_DELAY);
  }
}

Status retry_while_busy(const std::filesystem::path& path, const FileAttempt& attempt, const Pause& pause) {
  Status outcome = attempt_while_busy(attempt, pause);
  if (!outcome) return std::unexpected(writing_error(path, std::move(outcome.error())));
  return {};
}

Status write_with_retry(const std::filesystem::path& path, std::span<const char> bytes) {
  return retry_while_busy(
      path, [&] { return platform::write_file_shared(path, bytes); }, platform::sleep_for);
}

}  // namespace vesko
