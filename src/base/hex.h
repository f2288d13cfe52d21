#pragma once
// Hexadecimal digits, read and written.

#include <cstdint>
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

enum class HexLetters { Lower, Upper };

// The digit for the low four bits of `value`.
constexpr char hex_digit(unsigned value, HexLetters letters) {
  return (letters == HexLetters::Lower ? "0123456789abcdef" : "0123456789ABCDEF")[value & 0xF];
}

// The bytes as lower-case hexadecimal, two digits each.
inline std::string lower_hex(std::span<const unsigned char> bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const unsigned char byte : bytes) {
    text += hex_digit(byte >> 4, HexLetters::Lower);
    text += hex_digit(byte, HexLetters::Lower);
  }
  return text;
}

// The low `digits` digits of `value`, the most significant first, leading
// zeros kept.
inline std::string fixed_hex(std::uint64_t value, int digits, HexLetters letters) {
  std::string text(static_cast<std::size_t>(digits), '0');
  for (auto at = text.rbegin(); at != text.rend(); ++at, value >>= 4)
    *at = hex_digit(static_cast<unsigned>(value), letters);
  return text;
}

}  // namespace vesko
