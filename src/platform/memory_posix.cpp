/*
 * Advises huge pages only for the whole 2 MiB blocks inside a buffer.
 */
#include "platform/memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace vesko::platform {

void advise_large_buffer(void* data, std::size_t size) {
  constexpr std::uintptr_t huge_page = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // The start rounds up and the end down: 3 to 9 MiB becomes 4 to 8, and 3 to 5 becomes empty.
  const std::uintptr_t first = (begin + huge_page - 1) & ~(huge_page - 1);
  const std::uintptr_t last = (begin + size) & ~(huge_page - 1);
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace vesko::platform
