#pragma once
// IP addresses written as text, read as bytes so that one comparison serves
// both versions.

#include <array>
#include <optional>
#include <string_view>

namespace vesko {

// 16 bytes; an IPv4 address in its IPv4-mapped IPv6 form (::ffff:a.b.c.d).
using IpAddress = std::array<unsigned char, 16>;

// Dotted decimal, four parts of one to three digits, each at most 255.
std::optional<IpAddress> ipv4_address(std::string_view text);
// Groups of one to four hexadecimal digits, at most one "::", the last 32
// bits optionally in dotted decimal; no brackets, no zone.
std::optional<IpAddress> ipv6_address(std::string_view text);
// Either form: IPv6 when the text holds a ':'.
std::optional<IpAddress> ip_address(std::string_view text);

// Whether the first `bits` bits of two addresses are the same.
bool same_prefix(const IpAddress& a, const IpAddress& b, unsigned bits);

}  // namespace vesko
