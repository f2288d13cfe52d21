#pragma once

#include "base/setup_error.h"
#include "platform/output.h"

namespace vesko {

// Removes the install this program belongs to (or the per-user default one)
// and schedules the removal of its folder.
Status run_uninstall(Verbosity verbosity);

}  // namespace vesko
