#pragma once
// UTF-8 checks and repairs for text that comes from outside: payload names,
// child output, files.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesko {

// What a UTF-8 lead byte promises: how many continuation bytes follow it and
// the range the first of them must fall in (the later ones take 0x80-0xBF);
// the narrower first ranges shut out overlong forms, surrogates and code
// points past U+10FFFF. An ASCII byte has no continuation; a byte that leads
// no sequence (a continuation byte, 0xC0, 0xC1, 0xF5 and above) has -1.
struct Utf8Lead {
  int continuations;
  std::uint8_t first_low = 0x80, first_high = 0xBF;
};
constexpr Utf8Lead utf8_lead(std::uint8_t byte) {
  if (byte < 0x80) return {0};
  if (byte >= 0xC2 && byte <= 0xDF) return {1};
  if (byte == 0xE0) return {2, 0xA0, 0xBF};
  if (byte == 0xED) return {2, 0x80, 0x9F};
  if (byte >= 0xE1 && byte <= 0xEF) return {2};
  if (byte == 0xF0) return {3, 0x90, 0xBF};
  if (byte >= 0xF1 && byte <= 0xF3) return {3};
  if (byte == 0xF4) return {3, 0x80, 0x8F};
  return {-1};
}

// Appends the UTF-8 form of a code point (at most U+10FFFF).
void append_utf8(std::string& text, char32_t code_point);

// Nothing when the bytes are valid UTF-8; otherwise the decoder's message,
// "invalid utf-8 sequence of {n} bytes from index {i}" or
// "incomplete utf-8 byte sequence from index {i}".
std::optional<std::string> utf8_error(std::string_view bytes);

// The bytes with every invalid sequence (maximal subpart) replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The text without Unicode White_Space at either end.
std::string_view trim_unicode_whitespace(std::string_view text);

// ASCII letters lowered; every other byte unchanged.
std::string ascii_lower(std::string_view text);

}  // namespace vesko
