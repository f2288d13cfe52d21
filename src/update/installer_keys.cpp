/*
 * Compares release keys and turns away, deleting it, an installer that shares none with this copy;
 * a copy without keys accepts any.
 */
#include "update/installer_keys.h"

#include <algorithm>

#include "platform/files.h"
#include "update/build_record.h"
#include "update/new_installer.h"

namespace vesko {

// Keys match by `point` alone. An empty list on either side shares nothing.
bool shares_a_key(std::span<const UpdateKey> ours, std::span<const UpdateKey> theirs) {
  return std::any_of(ours.begin(), ours.end(), [theirs](const UpdateKey& key) {
    return std::any_of(theirs.begin(), theirs.end(),
                       [&key](const UpdateKey& other) { return other.point == key.point; });
  });
}

Status refuse_installer_without_our_keys(const std::filesystem::path& installer, std::span<const UpdateKey> own_keys) {
  if (own_keys.empty()) return {};
  auto record = read_build_record(installer);
  if (record && *record && shares_a_key(own_keys, (*record)->keys)) return {};
  (void)platform::remove_file(installer);
  // A record that could not be read reports its own error; one that is absent or has no common key
  // gets the message below.
  if (!record) return std::unexpected(std::move(record.error()));
  return std::unexpected(
      SetupError::msg("the new installer would turn off signed updates (it carries none of this copy's release keys)")
          .note(std::string(NOTHING_INSTALLED)));
}

}  // namespace vesko
