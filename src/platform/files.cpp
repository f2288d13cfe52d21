#include "platform/files.h"

namespace vesko::platform {

std::filesystem::path final_path_of_existing_part(const std::filesystem::path& absolute) {
  std::filesystem::path rest;
  for (std::filesystem::path existing = absolute;;) {
    if (auto resolved = final_path(existing)) return rest.empty() ? *resolved : *resolved / rest;
    if (!existing.has_relative_path()) return absolute;
    rest = rest.empty() ? existing.filename() : existing.filename() / rest;
    existing = existing.parent_path();
  }
}

}  // namespace vesko::platform
