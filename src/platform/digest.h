#pragma once
// SHA-256 of bytes in memory, by the system's cryptography (CNG on Windows,
// OpenSSL's libcrypto elsewhere).

#include <array>
#include <span>

#include "base/setup_error.h"

namespace vesko::platform {

using Sha256Digest = std::array<unsigned char, 32>;

// Fails only when the library cannot be had.
Result<Sha256Digest> sha256_of(std::span<const unsigned char> bytes);

}  // namespace vesko::platform
