#pragma once
// What the update command was asked to do.

#include <optional>
#include <string>

namespace vesko {

struct UpdateOptions {
  bool check = false;
  std::optional<std::string> url;  // exactly as typed
  bool operator==(const UpdateOptions&) const = default;
};

}  // namespace vesko
