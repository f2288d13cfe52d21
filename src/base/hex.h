#pragma once
// Hexadecimal digits, read and written.

#include <span>
#include <string>

namespace vesko {

// The value of one hexadecimal digit, either case; -1 for anything else
// (an end-of-input marker among them).
constexpr int hex_digit_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes as lower-case hexadecimal, two digits each.
inline std::string lower_hex(std::span<const unsigned char> bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const unsigned char byte : bytes) {
    text += "0123456789abcdef"[byte >> 4];
    text += "0123456789abcdef"[byte & 0xF];
  }
  return text;
}

}  // namespace vesko
