#include "folder/folder_lock.h"

#include <algorithm>
#include <string>

#include "platform/output.h"
#include "platform/path_text.h"
#include "platform/process.h"

namespace vesko {
namespace {

// Short enough that the next run starts soon after the holder ends.
constexpr std::chrono::milliseconds RETRY_PAUSE{100};

Result<platform::PathLock> lock_named(const std::filesystem::path& lock_path, const std::string& root_text,
                                      Verbosity verbosity, std::chrono::milliseconds wait_limit) {
  const auto deadline = std::chrono::steady_clock::now() + wait_limit;
  bool said = false;
  for (;;) {
    std::optional<platform::PathLock> lock = VESKO_TRY(with_context(platform::try_lock_path(lock_path),
                                                                    "locking " + root_text));
    if (lock) return std::move(*lock);
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline)
      return fail("another vesko-setup is working on " + root_text + "; try again when it has finished");
    if (!said) say(verbosity, "waiting for another vesko-setup to finish with " + root_text);
    said = true;
    platform::sleep_for(std::min(RETRY_PAUSE, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now)));
  }
}

}  // namespace

Result<platform::PathLock> lock_install_folder(const std::filesystem::path& root, Verbosity verbosity,
                                               std::chrono::milliseconds wait_limit) {
  return lock_named(root, platform::path_text(root), verbosity, wait_limit);
}

Result<platform::PathLock> lock_install_folder(const InstallFolder& folder, Verbosity verbosity,
                                               std::chrono::milliseconds wait_limit) {
  return lock_named(folder.lock_path(), platform::path_text(folder.root()), verbosity, wait_limit);
}

}  // namespace vesko
