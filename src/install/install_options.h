#pragma once
// What the install command was asked to do.

#include <filesystem>
#include <optional>

#include "platform/output.h"

namespace vesko {

struct InstallOptions {
  Verbosity verbosity = Verbosity::Normal;
  bool no_shortcuts = false;
  bool portable = false;
  std::optional<std::filesystem::path> dest;  // exactly as typed
  bool operator==(const InstallOptions&) const = default;
};

}  // namespace vesko
