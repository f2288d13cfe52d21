#include "update/manifest_signature.h"

#include <algorithm>
#include <vector>

#include "base/url.h"
#include "platform/signature.h"

namespace vesko {
namespace {

// The order n of the P-256 group, big-endian.
constexpr std::array<unsigned char, 32> P256_ORDER{0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff,
                                                   0xff, 0xff, 0xff, 0xff, 0xff, 0xbc, 0xe6, 0xfa, 0xad, 0xa7, 0x17,
                                                   0x9e, 0x84, 0xf3, 0xb9, 0xca, 0xc2, 0xfc, 0x63, 0x25, 0x51};

// A DER signature is at most 2 + 2 * (2 + 33) = 72 bytes; 96 base64 characters.
constexpr std::size_t MAX_DER_SIZE = 72;

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Strict base64: groups of four, '=' only to pad the last group, the pad's
// unused bits zero.
std::optional<std::vector<unsigned char>> decode_base64(std::string_view text) {
  std::string digits;
  for (const char c : text) {
    if (is_ascii_space(c)) continue;
    if (digits.size() == (MAX_DER_SIZE + 2) / 3 * 4) return std::nullopt;  // longer than any signature
    digits.push_back(c);
  }
  if (digits.empty() || digits.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (digits.ends_with("==")) padding = 2;
  else if (digits.ends_with("=")) padding = 1;
  std::vector<unsigned char> bytes;
  std::uint32_t bits = 0;
  for (std::size_t i = 0; i < digits.size() - padding; ++i) {
    const int value = base64_value(digits[i]);
    if (value < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    if (i % 4 == 3) {
      bytes.push_back(static_cast<unsigned char>(bits >> 16));
      bytes.push_back(static_cast<unsigned char>(bits >> 8));
      bytes.push_back(static_cast<unsigned char>(bits));
      bits = 0;
    }
  }
  if (padding == 2) {  // 2 characters: 12 bits, 8 used
    if ((bits & 0x0f) != 0) return std::nullopt;
    bytes.push_back(static_cast<unsigned char>(bits >> 4));
  } else if (padding == 1) {  // 3 characters: 18 bits, 16 used
    if ((bits & 0x03) != 0) return std::nullopt;
    bytes.push_back(static_cast<unsigned char>(bits >> 10));
    bytes.push_back(static_cast<unsigned char>(bits >> 2));
  }
  return bytes;
}

// One DER INTEGER at the front of `der`, in its shortest form, positive and
// below the group order, written into `out` (32 bytes, big-endian); `der`
// moves past it.
bool read_scalar(std::span<const unsigned char>& der, std::span<unsigned char> out) {
  if (der.size() < 2 || der[0] != 0x02) return false;
  const std::size_t length = der[1];
  if (length == 0 || length > 33 || der.size() - 2 < length) return false;
  std::span<const unsigned char> value = der.subspan(2, length);
  der = der.subspan(2 + length);
  if (value[0] & 0x80) return false;  // negative
  if (value[0] == 0x00) {
    // A leading zero only where the next byte would read as negative.
    if (value.size() == 1 || !(value[1] & 0x80)) return false;
    value = value.subspan(1);
  }
  if (value.size() > 32) return false;
  std::fill(out.begin(), out.end(), 0);
  std::copy(value.begin(), value.end(), out.end() - static_cast<std::ptrdiff_t>(value.size()));
  // 1 <= value < n (zero is caught by the shortest form: it would be 02 01 00).
  return std::lexicographical_compare(out.begin(), out.end(), P256_ORDER.begin(), P256_ORDER.end()) &&
         std::any_of(out.begin(), out.end(), [](unsigned char b) { return b != 0; });
}

}  // namespace

std::optional<RawSignature> decode_signature_text(std::string_view text) {
  const auto bytes = decode_base64(text);
  if (!bytes) return std::nullopt;
  std::span<const unsigned char> der(*bytes);
  // SEQUENCE with a short-form length (a long form below 128 is not DER)
  // that covers exactly the rest.
  if (der.size() < 2 || der[0] != 0x30 || der[1] >= 0x80 || der[1] != der.size() - 2) return std::nullopt;
  der = der.subspan(2);
  RawSignature raw{};
  if (!read_scalar(der, std::span(raw).first<32>()) || !read_scalar(der, std::span(raw).last<32>())) {
    return std::nullopt;
  }
  if (!der.empty()) return std::nullopt;
  return raw;
}

Url signature_url(const Url& manifest) {
  const std::string_view manifest_url = manifest.text();
  const UriReference parts = split_uri_reference(manifest_url);
  const std::size_t path_end = static_cast<std::size_t>(parts.path.data() - manifest_url.data()) + parts.path.size();
  std::string url(manifest_url.substr(0, path_end));
  if (parts.authority && parts.path.empty()) url += '/';
  url += ".sig";
  url += manifest_url.substr(path_end);
  // The scheme, the authority and the port are the manifest's own: still a URL.
  return *Url::parse(url);
}

Status verify_manifest_signature(std::string_view manifest, std::string_view signature_text,
                                 std::span<const UpdateKey> keys) {
  const auto signature = decode_signature_text(signature_text);
  if (signature) {
    const std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(manifest.data()),
                                               manifest.size());
    for (const UpdateKey& key : keys) {
      if (VESKO_TRY(with_context(platform::verify_p256_sha256(key.point, bytes, *signature),
                                 "checking the manifest's signature")))
        return {};
    }
  }
  return fail(std::string(NOT_SIGNED_TEXT), ErrorKind::NotSigned);
}

}  // namespace vesko
