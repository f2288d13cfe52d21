#pragma once

#include "base/setup_error.h"
#include "update/update_options.h"

namespace vesko {

// Installs a newer release from the update channel, or only reports with --check.
Status run_update(const UpdateOptions& options);

}  // namespace vesko
