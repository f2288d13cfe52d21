#pragma once
// Hints about large buffers.

#include <cstddef>

namespace vesko::platform {

// Asks the system to back a large buffer that is about to be filled with
// large pages where it can (one fault per 2 MiB instead of per 4 KiB); a
// hint only, with no effect on what the buffer holds.
void advise_large_buffer(void* data, std::size_t size);

}  // namespace vesko::platform
