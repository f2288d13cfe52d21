#pragma once

#include "base/setup_error.h"
#include "install/install_options.h"

namespace vesko {

// Installs or repairs vesko for the current user, or writes a portable copy.
Status run_install(const InstallOptions& options);

}  // namespace vesko
