#pragma once
// The payload each built installer carries. Defined per installer by the
// build (cmake/installer_variant.cpp.in), so tests can link the same program
// with other payloads.

#include <span>

namespace vesko {

// The gzip member embedded at build time, read-only; may be empty.
extern const std::span<const unsigned char> PAYLOAD_BYTES;

}  // namespace vesko
