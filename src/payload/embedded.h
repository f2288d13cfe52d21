#pragma once
// What each built installer carries: its payload, its version and its update
// channel. Defined per installer by the build (cmake/installer_variant.cpp.in),
// so tests can link the same program with other payloads and versions.

#include <span>
#include <string_view>

namespace vesko {

// The gzip member embedded at build time, read-only; may be empty.
extern const std::span<const unsigned char> PAYLOAD_BYTES;
// The installer's own version, e.g. "0.1.0".
extern const std::string_view SETUP_VERSION;
// The built-in update channel; empty in a build that carries none.
extern const std::string_view DEFAULT_UPDATE_URL;

}  // namespace vesko
