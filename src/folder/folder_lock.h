#pragma once
// One run per install folder at a time: install and uninstall hold the
// folder's lock from the moment they know the folder until they end.

#include <chrono>
#include <filesystem>

#include "base/setup_error.h"
#include "folder/install_folder.h"
#include "platform/output.h"
#include "platform/path_lock.h"

namespace vesko {

// How long a run waits for another run on the same folder to finish.
inline constexpr std::chrono::seconds FOLDER_WAIT_LIMIT{30};

// Takes the install folder's lock. While another run holds it, says once
// "waiting for another vesko-setup to finish with {root}" (unless Quiet) and
// tries again until `wait_limit` has passed; then fails with "another
// vesko-setup is working on {root}; try again when it has finished".
Result<platform::PathLock> lock_install_folder(const std::filesystem::path& root, Verbosity verbosity,
                                               std::chrono::milliseconds wait_limit = FOLDER_WAIT_LIMIT);
// The same for the folder a command acts on: the lock named by its final
// path, the lines naming it as shown.
Result<platform::PathLock> lock_install_folder(const InstallFolder& folder, Verbosity verbosity,
                                               std::chrono::milliseconds wait_limit = FOLDER_WAIT_LIMIT);

}  // namespace vesko
