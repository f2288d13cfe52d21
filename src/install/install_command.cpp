#include "install/install_command.h"

namespace vesko {

Status run_install(const InstallOptions&) { return fail("install is not available in this build yet"); }

}  // namespace vesko
