#include "update/installer_keys.h"

#include <algorithm>

namespace vesko {

bool shares_a_key(std::span<const UpdateKey> ours, std::span<const UpdateKey> theirs) {
  return std::any_of(ours.begin(), ours.end(), [theirs](const UpdateKey& key) {
    return std::any_of(theirs.begin(), theirs.end(),
                       [&key](const UpdateKey& other) { return other.point == key.point; });
  });
}

}  // namespace vesko
