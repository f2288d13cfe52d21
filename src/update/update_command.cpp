#include "update/update_command.h"

namespace vesko {

Status run_update(const UpdateOptions&) { return fail("update is not available in this build yet"); }

}  // namespace vesko
