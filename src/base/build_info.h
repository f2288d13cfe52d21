#pragma once
// What the build stamps into each installer besides its payload. Defined per
// installer by the build (cmake/installer_variant.cpp.in), so tests can link
// the same program with other versions and channels.

#include <array>
#include <chrono>
#include <span>
#include <string_view>

namespace vesko {

// The installer's own version, e.g. "0.1.0".
extern const std::string_view SETUP_VERSION;
// The built-in update channel; empty in a build that carries none.
extern const std::string_view DEFAULT_UPDATE_URL;
// Shorter time limits for the update, in test installers only; zero in every
// other build, which keeps the update's own limit: one for a request's
// exchange (to its head, or a small document's end), one for the window in
// which a download must make progress.
extern const std::chrono::milliseconds UPDATE_TIME_LIMIT_OVERRIDE;
extern const std::chrono::milliseconds UPDATE_PROGRESS_LIMIT_OVERRIDE;

// An ECDSA P-256 public key: its point, X then Y, 32 big-endian bytes each.
struct UpdateKey {
  std::array<unsigned char, 64> point;
};
// The release keys that every update manifest must be signed by (any one of
// them); empty in a build that asks for no signature.
extern const std::span<const UpdateKey> UPDATE_KEYS;

}  // namespace vesko
