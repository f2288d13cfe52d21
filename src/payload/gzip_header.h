#pragma once
// The header at the front of a gzip member, parsed by hand so that each way
// it can be wrong gets its own text and zero-terminated fields stay bounded.

#include <cstddef>
#include <expected>
#include <span>

namespace vesko {

enum class GzipHeaderFault {
  cut_short,       // the bytes end inside the header
  invalid,         // wrong magic, a method other than deflate, a reserved flag bit
  checksum,        // FHCRC set and the header's CRC does not match
  field_too_long,  // FNAME or FCOMMENT longer than 65,535 bytes
};

// The length of the header at the front of `member`, FEXTRA, FNAME, FCOMMENT
// and FHCRC included, or why it cannot be used.
std::expected<size_t, GzipHeaderFault> parse_gzip_header(std::span<const unsigned char> member);

}  // namespace vesko
