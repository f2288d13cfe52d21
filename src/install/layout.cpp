#include "install/layout.h"

#include "platform/environment.h"

namespace vesko {

Result<std::filesystem::path> default_install_dir() {
  auto local_app_data = platform::env_path("LOCALAPPDATA");
  if (!local_app_data) return fail("LOCALAPPDATA is not set");
  // operator/ adds a separator only where the text lacks one, and an empty
  // base leaves the relative Programs/vesko.
  return *local_app_data / "Programs" / "vesko";
}

}  // namespace vesko
