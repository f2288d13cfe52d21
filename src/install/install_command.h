#pragma once

#include "cli/command.h"

namespace vesko {

// Installs or repairs vesko for the current user, or writes a portable copy.
Status run_install(const InstallOptions& options);

}  // namespace vesko
