#include "base/utf8.h"

#include <array>
#include <cstdint>

namespace vesko {
namespace {

// Length of the valid sequence at `i`, or the length of its invalid maximal
// subpart as a negative number; 0 when the sequence is cut short by the end.
int sequence_at(std::string_view s, size_t i) {
  const Utf8Lead lead = utf8_lead(static_cast<uint8_t>(s[i]));
  if (lead.continuations < 0) return -1;
  for (int k = 1; k <= lead.continuations; ++k) {
    if (i + k >= s.size()) return 0;
    const uint8_t b = static_cast<uint8_t>(s[i + k]);
    const uint8_t low = k == 1 ? lead.first_low : 0x80, high = k == 1 ? lead.first_high : 0xBF;
    if (b < low || b > high) return -k;
  }
  return lead.continuations + 1;
}

}  // namespace

void append_utf8(std::string& text, char32_t code_point) {
  const auto byte = [&](char32_t bits) { text.push_back(static_cast<char>(bits)); };
  if (code_point < 0x80) {
    byte(code_point);
  } else if (code_point < 0x800) {
    byte(0xC0 | (code_point >> 6));
    byte(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    byte(0xE0 | (code_point >> 12));
    byte(0x80 | ((code_point >> 6) & 0x3F));
    byte(0x80 | (code_point & 0x3F));
  } else {
    byte(0xF0 | (code_point >> 18));
    byte(0x80 | ((code_point >> 12) & 0x3F));
    byte(0x80 | ((code_point >> 6) & 0x3F));
    byte(0x80 | (code_point & 0x3F));
  }
}

std::optional<std::string> utf8_error(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const int n = sequence_at(bytes, i);
    if (n == 0) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
    if (n < 0) return "invalid utf-8 sequence of " + std::to_string(-n) + " bytes from index " + std::to_string(i);
    i += n;
  }
  return std::nullopt;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const int n = sequence_at(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      i += n == 0 ? bytes.size() - i : -n;
    }
  }
  return out;
}

namespace {

// Decodes the code point at `i` of valid-or-not UTF-8; invalid bytes decode
// as a non-space value of width 1.
char32_t code_point_at(std::string_view s, size_t i, int& width) {
  const int n = sequence_at(s, i);
  if (n <= 0) {
    width = 1;
    return 0xFFFD;
  }
  width = n;
  const auto b = [&](int k) { return static_cast<char32_t>(static_cast<uint8_t>(s[i + k])); };
  switch (n) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

bool is_white_space(char32_t c) {
  // The Unicode White_Space property.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    int width = 0;
    if (!is_white_space(code_point_at(text, begin, width))) break;
    begin += width;
  }
  size_t end = begin;
  for (size_t i = begin; i < text.size();) {
    int width = 0;
    const bool space = is_white_space(code_point_at(text, i, width));
    i += width;
    if (!space) end = i;
  }
  return text.substr(begin, end - begin);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace vesko
