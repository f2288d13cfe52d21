#pragma once
// A short fixed-width name for a long text: 64-bit FNV-1a over its bytes,
// written as 16 lower-case hexadecimal digits. For names that only need to
// tell texts apart, not to resist anyone: a collision only makes two names one.

#include <cstdint>
#include <span>
#include <string>

#include "base/hex.h"

namespace vesko {

inline std::string name_hash_text(std::span<const unsigned char> bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const unsigned char byte : bytes) {
    hash ^= byte;
    hash *= 0x100000001b3ull;
  }
  return fixed_hex(hash, 16, HexLetters::Lower);
}

}  // namespace vesko
