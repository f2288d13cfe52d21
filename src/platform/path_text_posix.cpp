#include "platform/path_text.h"

#include "base/utf8.h"

namespace vesko::platform {

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

std::optional<std::string> path_text_exact(const std::filesystem::path& path) {
  if (utf8_error(path.native())) return std::nullopt;
  return path.native();
}

std::filesystem::path path_from_text(std::string_view utf8) { return std::filesystem::path(std::string(utf8)); }

}  // namespace vesko::platform
