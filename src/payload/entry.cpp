#include "payload/entry.h"

namespace vesko {

bool is_unsafe_path(std::string_view name) {
  for (size_t start = 0;;) {
    const size_t slash = name.find('/', start);
    const std::string_view piece = name.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (piece.empty() || piece == "..") return true;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // ':' makes drive and stream forms (c:x, a:stream); '\' is a separator on
  // Windows, so a name holding one could climb out of the install folder.
  return name.find_first_of(":\\") != std::string_view::npos;
}

}  // namespace vesko
