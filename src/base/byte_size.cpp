#include "base/byte_size.h"

#include <iterator>

namespace vesko {

std::string byte_size_text(std::uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " B";
  static constexpr const char* UNITS[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  // Tenths of the unit, rounded; a unit that would show 1000.0 gives way to
  // the next one.
  long double unit = 1000;
  for (const char* name : UNITS) {
    const auto tenths = static_cast<std::uint64_t>(static_cast<long double>(bytes) * 10 / unit + 0.5L);
    if (tenths < 10000 || name == UNITS[std::size(UNITS) - 1]) {
      return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + name;
    }
    unit *= 1000;
  }
  return {};
}

}  // namespace vesko
