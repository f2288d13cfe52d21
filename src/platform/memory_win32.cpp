#include "platform/memory.h"

namespace vesko::platform {

// Large pages on Windows need a privilege that a per-user installer does not
// hold: nothing to ask for.
void advise_large_buffer(void*, std::size_t) {}

}  // namespace vesko::platform
