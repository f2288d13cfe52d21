#pragma once

#include <filesystem>

#include "base/setup_error.h"

namespace vesko {

// Removes the per-user install and schedules the removal of its folder.
Status run_uninstall(bool quiet);

// Leaves a child behind that removes the install folder about two seconds
// later, after this program has ended; does nothing when the folder is missing.
Status schedule_folder_removal(const std::filesystem::path& root);

}  // namespace vesko
