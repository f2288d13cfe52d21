#pragma once

#include <filesystem>
#include <optional>

#include "base/setup_error.h"
#include "platform/output.h"

namespace vesko {

// Removes the install this program belongs to (or the per-user default one)
// and schedules the removal of its folder. A `dest` that names another
// folder is refused before anything changes.
Status run_uninstall(Verbosity verbosity, const std::optional<std::filesystem::path>& dest = std::nullopt);

}  // namespace vesko
