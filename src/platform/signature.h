#pragma once
// ECDSA P-256 with SHA-256, verified by the system's cryptography (CNG on
// Windows, OpenSSL's libcrypto elsewhere): the program computes no digest and
// no curve arithmetic of its own.

#include <span>

#include "base/setup_error.h"

namespace vesko::platform {

// Whether `signature` (r then s, 32 big-endian bytes each) is a signature of
// `message` by the key whose point is `public_point` (X then Y). A signature
// that does not verify is false; a failure is only what keeps the check from
// being made at all (the library cannot be loaded, the key is refused).
Result<bool> verify_p256_sha256(std::span<const unsigned char, 64> public_point, std::span<const unsigned char> message,
                                std::span<const unsigned char, 64> signature);

}  // namespace vesko::platform
