#pragma once
// The framing of a gzip member: the header at its front, parsed by hand so
// that each way it can be wrong gets its own text and zero-terminated fields
// stay bounded, and the trailer after its deflate data.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

namespace vesko {

enum class GzipHeaderFault {
  CutShort,      // the bytes end inside the header
  Invalid,       // wrong magic, a method other than deflate, a reserved flag bit
  Checksum,      // FHCRC set and the header's CRC does not match
  FieldTooLong,  // FNAME or FCOMMENT longer than 65,535 bytes
};

// The length of the header at the front of `member`, FEXTRA, FNAME, FCOMMENT
// and FHCRC included, or why it cannot be used.
std::expected<size_t, GzipHeaderFault> parse_gzip_header(std::span<const unsigned char> member);

// CRC-32 and ISIZE, little-endian.
inline constexpr size_t GZIP_TRAILER_SIZE = 8;

// True when `trailer` (at least GZIP_TRAILER_SIZE bytes) holds this CRC-32
// and this length modulo 2^32.
bool gzip_trailer_matches(std::span<const unsigned char> trailer, uint32_t crc, uint64_t total);

}  // namespace vesko
