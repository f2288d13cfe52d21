#include "install/program_files.h"

#include "platform/files.h"
#include "platform/process.h"
#include "platform/path_text.h"

namespace vesko {

SetupError writing_error(const std::filesystem::path& path, SetupError cause) {
  return std::move(cause).context("writing " + platform::path_text(path) + " (is vesko still running?)");
}

Status write_with_retry(const std::filesystem::path& path, std::span<const char> bytes, const WriteAttempt& attempt,
                        const Pause& pause) {
  for (int made = 1;; ++made) {
    Status outcome = attempt(path, bytes);
    if (outcome) return {};
    if (!platform::is_busy(outcome.error()) || made == WRITE_ATTEMPTS)
      return std::unexpected(writing_error(path, std::move(outcome.error())));
    pause(WRITE_RETRY_DELAY);
  }
}

Status write_with_retry(const std::filesystem::path& path, std::span<const char> bytes) {
  return write_with_retry(path, bytes, platform::write_file_shared, platform::sleep_for);
}

Status extract_payload(const Payload& payload, const std::filesystem::path& destination) {
  if (auto created = platform::create_directories(destination); !created) return created;

  // The wheels folder holds only what this payload carries.
  const std::filesystem::path wheels = destination / "wheels";
  if (platform::file_kind(wheels) == platform::FileKind::Directory) {
    if (auto removed = platform::remove_tree(wheels); !removed)
      return std::unexpected(std::move(removed.error()).context("clearing the old wheels"));
  }

  for (const PayloadEntry& entry : payload) {
    // Names use '/'; on Windows the target takes backslash separators.
    std::filesystem::path relative = platform::path_from_text(entry.name);
    relative.make_preferred();
    const std::filesystem::path target = destination / relative;
    if (auto parent = platform::create_directories(target.parent_path()); !parent) return parent;
    if (auto written = write_with_retry(target, entry.contents); !written) return written;
  }
  return {};
}

}  // namespace vesko
