#include "uninstall/uninstall_command.h"

namespace vesko {

Status run_uninstall(bool) { return fail("uninstall is not available in this build yet"); }

}  // namespace vesko
