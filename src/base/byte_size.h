#pragma once
// Sizes as people read them.

#include <cstdint>
#include <string>

namespace vesko {

// "512 B", "61.4 kB", "12.3 MB", "1.1 GB": decimal units, one decimal place
// from kilobytes on.
std::string byte_size_text(std::uint64_t bytes);

}  // namespace vesko
