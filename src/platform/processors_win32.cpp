#include "platform/processors.h"

#include <bit>

#include "platform/windows_support.h"

namespace vesko::platform {

std::size_t usable_processors() {
  // The process mask covers the one processor group the process starts in;
  // where it cannot be had, every active processor counts.
  DWORD_PTR process = 0, system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0)
    return static_cast<std::size_t>(std::popcount(static_cast<unsigned long long>(process)));
  const DWORD all = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return all > 0 ? all : 1;
}

}  // namespace vesko::platform
