// decode_signature_text on any text. Whatever decodes is a signature whose r
// and s lie in 1..n-1, and encoding them again (shortest DER INTEGERs in a
// SEQUENCE, padded base64, by the encoder below, written apart from the
// program's decoder) gives back exactly the text without its white space: one
// text stands for each signature. The other way round, r and s taken from the
// input, when in range, encode to a text that decodes to them, with white
// space put anywhere. signature_url keeps everything before the path's end
// and after it, with ".sig" between.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/url.h"
#include "fuzz_support.h"
#include "update/manifest_signature.h"

using namespace vesko;
using namespace vesko::fuzz;

namespace {

constexpr std::array<unsigned char, 32> ORDER{0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff,
                                              0xff, 0xff, 0xff, 0xff, 0xff, 0xbc, 0xe6, 0xfa, 0xad, 0xa7, 0x17,
                                              0x9e, 0x84, 0xf3, 0xb9, 0xca, 0xc2, 0xfc, 0x63, 0x25, 0x51};

bool in_range(const unsigned char* scalar) {
  const bool zero = std::all_of(scalar, scalar + 32, [](unsigned char b) { return b == 0; });
  return !zero && std::lexicographical_compare(scalar, scalar + 32, ORDER.begin(), ORDER.end());
}

void append_integer(std::vector<unsigned char>& der, const unsigned char* scalar) {
  size_t skip = 0;
  while (skip < 31 && scalar[skip] == 0) ++skip;
  std::vector<unsigned char> value(scalar + skip, scalar + 32);
  if (value[0] & 0x80) value.insert(value.begin(), 0);
  der.push_back(0x02);
  der.push_back(static_cast<unsigned char>(value.size()));
  der.insert(der.end(), value.begin(), value.end());
}

std::string encode(const unsigned char* raw) {
  std::vector<unsigned char> body;
  append_integer(body, raw);
  append_integer(body, raw + 32);
  std::vector<unsigned char> der{0x30, static_cast<unsigned char>(body.size())};
  der.insert(der.end(), body.begin(), body.end());
  static constexpr char DIGITS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (size_t i = 0; i < der.size(); i += 3) {
    const uint32_t n = uint32_t{der[i]} << 16 | (i + 1 < der.size() ? uint32_t{der[i + 1]} << 8 : 0) |
                       (i + 2 < der.size() ? der[i + 2] : 0);
    text += DIGITS[n >> 18 & 63];
    text += DIGITS[n >> 12 & 63];
    text += i + 1 < der.size() ? DIGITS[n >> 6 & 63] : '=';
    text += i + 2 < der.size() ? DIGITS[n & 63] : '=';
  }
  return text;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

namespace {

// A scheme as RFC 3986 writes it: a letter, then letters, digits, '+', '-', '.'.
bool is_scheme_text(std::string_view text) {
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (text.empty() || !letter(text[0])) return false;
  for (const char c : text) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto decoded = decode_signature_text(text)) {
    check(in_range(decoded->data()) && in_range(decoded->data() + 32), "r and s lie in 1..n-1");
    std::string bare;
    for (const char c : text) {
      if (!is_space(c)) bare += c;
    }
    check(encode(decoded->data()) == bare, "a decoded signature encodes back to its text", bare);
  }

  if (size >= 64) {
    const unsigned char* raw = data;
    if (in_range(raw) && in_range(raw + 32)) {
      std::string encoded = encode(raw);
      // White space where the input's next bytes say.
      for (size_t i = 64; i < size && i - 64 < encoded.size(); ++i) {
        if (data[i] % 4 == 0) encoded.insert(i - 64, 1, " \t\r\n"[data[i] % 16 / 4]);
      }
      const auto decoded = decode_signature_text(encoded);
      check(decoded && std::equal(decoded->begin(), decoded->end(), raw), "an encoded signature decodes to itself",
            encoded);
    }
  }

  // ".sig" goes in at the end of the path as RFC 3986 splits a reference
  // (after a '/' where an authority has an empty path), before any query or
  // fragment; nothing else changes, and the result is still a URL.
  const auto manifest_url = Url::parse(text);
  if (!manifest_url) return 0;
  const std::string url = signature_url(*manifest_url).text();
  const size_t end = std::min(text.find_first_of("?#"), text.size());
  size_t at = 0;
  if (const size_t colon = text.find(':'); colon < end && is_scheme_text(text.substr(0, colon))) at = colon + 1;
  const bool authority = text.substr(at, end - at).starts_with("//");
  if (authority) at = std::min(text.find('/', at + 2), end);
  const std::string inserted = authority && at == end ? "/.sig" : ".sig";
  check(url == std::string(text.substr(0, end)) + inserted + std::string(text.substr(end)),
        "signature_url puts \".sig\" at the end of the path", url);
  return 0;
}
