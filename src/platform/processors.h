#pragma once
// How many processors this process may run on.

#include <cstddef>

namespace vesko::platform {

// The processors of the process's affinity mask (what `taskset` or a job
// object allows), not all of the machine's; at least 1.
std::size_t usable_processors();

}  // namespace vesko::platform
