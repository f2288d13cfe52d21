/*
 * Checks how a signature text is decoded, where the signature's URL lies and when a manifest
 * verifies. The helpers build DER by hand and encode it as base64, so a test can make a
 * well-formed signature or one broken at a single byte. The decoding tests need no key: they
 * compare r and s with 32-byte values or expect no result. The verifying tests take a fixed
 * manifest, signature and keys from the test support, and one case sends the decoded r and s back
 * through the helpers to make a valid text that must not verify.
 */
#include "update/manifest_signature.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support/parsed_url.h"
#include "test_support/release_key_vectors.h"

namespace vesko {
namespace {

using test_support::url_of;

using namespace test_support;
using Bytes = std::vector<unsigned char>;

// Spelled out instead of taken from NOT_SIGNED_TEXT, so a change of that wording fails here.
constexpr std::string_view NOT_SIGNED = "the update channel's manifest is not signed by a vesko release key";

// Three bytes at a time form one 24-bit number, cut into four 6-bit digits. Bytes past the end
// count as zero, which keeps the unused bits zero as the decoder demands. The single byte 0x30
// gives n = 0x300000, digits 12 and 0, and so "MA==".
std::string base64(const Bytes& bytes) {
  static constexpr char DIGITS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const unsigned n = bytes[i] << 16 | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                       (i + 2 < bytes.size() ? bytes[i + 2] : 0);
    text += DIGITS[n >> 18 & 63];
    text += DIGITS[n >> 12 & 63];
    text += i + 1 < bytes.size() ? DIGITS[n >> 6 & 63] : '=';
    text += i + 2 < bytes.size() ? DIGITS[n & 63] : '=';
  }
  return text;
}

// Writes the value as it is given, shortest form or not, so that the tests can also build integers
// the decoder must refuse. The length is one byte; 33 is the longest value used here.
Bytes integer(const Bytes& value) {
  Bytes der{0x02, static_cast<unsigned char>(value.size())};
  der.insert(der.end(), value.begin(), value.end());
  return der;
}

// The parts are joined unchecked, so a part may be something other than an INTEGER. The single
// length byte is a valid DER length only while the body stays below 128 bytes; two 33-byte
// integers make 70.
Bytes sequence(const std::vector<Bytes>& parts) {
  Bytes body;
  for (const Bytes& part : parts) body.insert(body.end(), part.begin(), part.end());
  Bytes der{0x30, static_cast<unsigned char>(body.size())};
  der.insert(der.end(), body.begin(), body.end());
  return der;
}

// A 32-byte big-endian number as its shortest DER INTEGER.
Bytes scalar(Bytes value) {
  while (value.size() > 1 && value[0] == 0 && !(value[1] & 0x80)) value.erase(value.begin());
  // A set high bit would read as a negative number, so 0x80 has to become 00 80.
  if (value[0] & 0x80) value.insert(value.begin(), 0x00);
  return integer(value);
}

// The parentheses matter: braces would make a vector of two elements, the count and the byte.
Bytes repeat(unsigned char byte, std::size_t count) { return Bytes(count, byte); }
Bytes join(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The same number as P256_ORDER, which is local to the implementation and cannot be named here.
const Bytes ORDER{0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                  0xbc, 0xe6, 0xfa, 0xad, 0xa7, 0x17, 0x9e, 0x84, 0xf3, 0xb9, 0xca, 0xc2, 0xfc, 0x63, 0x25, 0x51};

// Covers both ends of the accepted range: 1 is the smallest scalar and the order less one the
// largest. Taking one from the order's last byte, 0x51, gives 0x50 without a borrow, so the other
// bytes stand.
TEST(DecodeSignatureText, TakesTheDerIntegersIntoRAndS) {
  Bytes order_less_one = ORDER;
  order_less_one.back() -= 1;
  const struct {
    std::string name;
    std::string text;
    Bytes r, s;  // 32 bytes each
  } cases[] = {
      {"short integers are padded", base64(sequence({integer({0x01}), integer({0x7f})})), join(repeat(0, 31), {0x01}),
       join(repeat(0, 31), {0x7f})},
      {"a zero byte before a high bit",
       base64(sequence({integer({0x00, 0x80}), integer(join({0x00}, order_less_one))})), join(repeat(0, 31), {0x80}),
       order_less_one},
      {"white space around and inside",
       " \t" + base64(sequence({integer({0x05}), integer({0x06})})).insert(4, "\r\n") + "\n\n",
       join(repeat(0, 31), {0x05}), join(repeat(0, 31), {0x06})},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_signature_text(c.text);
    ASSERT_TRUE(decoded) << c.name;
    EXPECT_EQ(Bytes(decoded->begin(), decoded->begin() + 32), c.r) << c.name;
    EXPECT_EQ(Bytes(decoded->begin() + 32, decoded->end()), c.s) << c.name;
  }
}

// Each text must give no result. The good signature is 30 06 02 01 01 02 01 01, in base64
// "MAYCAQECAQE=". With unused bits set it ends in "AF==": F is 5, so the low four bits are 0101
// where the decoder wants zeros. The 200-byte case gives 268 characters, past the 96 at which
// decoding gives up.
TEST(DecodeSignatureText, RefusesAnythingButOneCanonicalForm) {
  const Bytes one = integer({0x01});
  const Bytes good = sequence({one, one});
  const std::string good_text = base64(good);
  const struct {
    std::string name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"white space only", " \r\n"},
      {"not base64", "not a signature!"},
      {"a character outside the alphabet", good_text.substr(0, 3) + "-" + good_text.substr(4)},
      {"URL-safe alphabet", base64(sequence({integer({0x3e}), one})) + "_"},
      {"missing padding", good_text.substr(0, good_text.find('='))},
      {"padding in the middle", "MA==MA=="},
      {"three pads", "M==="},
      {"unused bits set", good_text.substr(0, good_text.size() - 3) + "F=="},
      {"a trailing byte", base64(join(good, {0x00}))},
      {"a trailing byte inside the sequence", base64(sequence({one, one, {0x00}}))},
      {"not a sequence", base64(join({0x31, 0x06}, join(one, one)))},
      {"a long-form length", base64(join({0x30, 0x81, 0x06}, join(one, one)))},
      {"a length past the end", base64(join({0x30, 0x07}, join(one, one)))},
      {"one integer", base64(sequence({one}))},
      {"not an integer", base64(sequence({{0x04, 0x01, 0x01}, one}))},
      {"an empty integer", base64(sequence({{0x02, 0x00}, one}))},
      {"zero", base64(sequence({integer({0x00}), one}))},
      {"a negative integer", base64(sequence({integer({0x80}), one}))},
      {"a needless leading zero", base64(sequence({integer({0x00, 0x01}), one}))},
      {"the group order", base64(sequence({one, integer(join({0x00}, ORDER))}))},
      {"above the group order", base64(sequence({integer(join({0x00}, repeat(0xff, 32))), one}))},
      {"33 bytes of value", base64(sequence({integer(join({0x01}, repeat(0, 32))), one}))},
      {"longer than any signature", base64(repeat(0x30, 200))},
  };
  for (const auto& c : cases) EXPECT_FALSE(decode_signature_text(c.text)) << c.name << ": " << c.text;
}

// A query or fragment has to stay behind the ".sig", even when the query holds a slash itself.
// With an empty path a "/" goes in first, or the suffix would become part of the host name or the
// port.
TEST(SignatureUrl, AppendsToThePathBeforeAnyQuery) {
  const struct {
    std::string manifest, signature;
  } cases[] = {
      {"https://downloads.vesko.invalid/download/vesko/latest.json",
       "https://downloads.vesko.invalid/download/vesko/latest.json.sig"},
      {"https://h.invalid/latest.json?channel=beta&x=/y", "https://h.invalid/latest.json.sig?channel=beta&x=/y"},
      {"https://h.invalid/latest.json#top", "https://h.invalid/latest.json.sig#top"},
      {"https://h.invalid/latest.json?a#b", "https://h.invalid/latest.json.sig?a#b"},
      {"https://h.invalid/dir/", "https://h.invalid/dir/.sig"},
      // No path: the host must stay the host.
      {"https://h.invalid", "https://h.invalid/.sig"},
      {"http://127.0.0.1:8080?q=1", "http://127.0.0.1:8080/.sig?q=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(signature_url(url_of(c.manifest)).text(), c.signature) << c.manifest;
}

// In the second list the wrong key comes first: a key that does not match must let the loop go on
// to the next, not end the check.
TEST(VerifyManifestSignature, ASignatureByAnyEmbeddedKeyVerifies) {
  const UpdateKey one[] = {RELEASE_KEY};
  const UpdateKey both[] = {OTHER_KEY, RELEASE_KEY};
  EXPECT_TRUE(verify_manifest_signature(SIGNED_MANIFEST, MANIFEST_SIGNATURE, one));
  EXPECT_TRUE(verify_manifest_signature(SIGNED_MANIFEST, MANIFEST_SIGNATURE, both));
}

TEST(VerifyManifestSignature, EverythingElseIsNotSigned) {
  const UpdateKey release[] = {RELEASE_KEY};
  const UpdateKey other[] = {OTHER_KEY};
  std::string changed(SIGNED_MANIFEST);
  // Turns 0.2.0 into 1.2.0, a change of one byte with the length kept. The fixed manifest has to
  // contain that version for the search to find a place.
  changed[changed.find("0.2.0")] = '1';
  const auto r_and_s = decode_signature_text(MANIFEST_SIGNATURE);
  ASSERT_TRUE(r_and_s);
  // The same r and s swapped: well-formed, and not the signature.
  const std::string swapped = base64(sequence({scalar(Bytes(r_and_s->begin() + 32, r_and_s->end())),
                                               scalar(Bytes(r_and_s->begin(), r_and_s->begin() + 32))}));
  // The manifests and key lists are views, so the strings and arrays above must outlive the table.
  // With no key the loop in verify_manifest_signature has nothing to try; the empty signature
  // already fails to decode, before any key is tried.
  const struct {
    std::string name;
    std::string_view manifest;
    std::string signature;
    std::span<const UpdateKey> keys;
  } cases[] = {
      {"a manifest changed after signing", changed, std::string(MANIFEST_SIGNATURE), release},
      {"a key not embedded", SIGNED_MANIFEST, std::string(MANIFEST_SIGNATURE), other},
      {"no key", SIGNED_MANIFEST, std::string(MANIFEST_SIGNATURE), {}},
      {"an empty signature", SIGNED_MANIFEST, "", release},
      {"r and s swapped", SIGNED_MANIFEST, swapped, release},
  };
  for (const auto& c : cases) {
    const Status verified = verify_manifest_signature(c.manifest, c.signature, c.keys);
    ASSERT_FALSE(verified) << c.name;
    // The whole rendered text is compared, so a failure of the system's cryptography, which
    // carries its own context, would not pass for a refused signature.
    EXPECT_EQ(verified.error().render(), NOT_SIGNED) << c.name;
  }
}

}  // namespace
}  // namespace vesko
