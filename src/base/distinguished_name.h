#pragma once
// A certificate's subject as one line of text, made the same way on every
// system from the attributes the system's own decoder gives (OpenSSL's
// X509_NAME, CryptoAPI's CERT_NAME_INFO), so that a publisher named in a
// manifest written on one system is the publisher a copy finds on another.

#include <string>
#include <vector>

namespace vesko {

// One attribute of a name: its type as a dotted object identifier and its
// value, decoded to UTF-8 where the value is text, its raw content bytes
// otherwise.
struct NameAttribute {
  std::string type;
  std::string value;
  bool is_text = true;
};
// The relative names in the order they are encoded, each one attribute or
// (rarely) several.
using DistinguishedName = std::vector<std::vector<NameAttribute>>;

// RFC 4514's string form: the relative names last-encoded first, separated by
// ',', several attributes of one joined by '+', the usual short names (CN, O,
// OU, L, ST, C, STREET, DC, UID) and dotted identifiers for the rest, special
// characters escaped with '\', a value that is not text as '#' and its bytes
// in hexadecimal. "O=vesko,CN=vesko release" for /CN=vesko release/O=vesko.
std::string distinguished_name_text(const DistinguishedName& name);

}  // namespace vesko
