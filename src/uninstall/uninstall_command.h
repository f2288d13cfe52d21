#pragma once

#include "cli/setup_error.h"

namespace vesko {

// Removes the per-user install and schedules the removal of its folder.
Status run_uninstall(bool quiet);

}  // namespace vesko
