#include "payload/gzip_header.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>

namespace vesko {
namespace {

constexpr unsigned char FHCRC = 0x02;
constexpr unsigned char FEXTRA = 0x04;
constexpr unsigned char FNAME = 0x08;
constexpr unsigned char FCOMMENT = 0x10;
constexpr unsigned char RESERVED_FLAGS = 0xE0;
constexpr size_t FIXED_PART = 10;      // ID1 ID2 CM FLG MTIME(4) XFL OS
constexpr size_t FIELD_LIMIT = 65535;  // longest FNAME or FCOMMENT accepted

uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

std::expected<size_t, GzipHeaderFault> parse_gzip_header(std::span<const unsigned char> b) {
  using std::unexpected;
  // The fixed bytes that are present are judged before a short header is:
  // a wrong magic stays a wrong magic however little follows it.
  const unsigned char leading[] = {0x1F, 0x8B, 8};
  for (size_t i = 0; i < std::size(leading) && i < b.size(); ++i)
    if (b[i] != leading[i]) return unexpected(GzipHeaderFault::Invalid);
  if (b.size() > 3 && (b[3] & RESERVED_FLAGS) != 0) return unexpected(GzipHeaderFault::Invalid);
  if (b.size() < FIXED_PART) return unexpected(GzipHeaderFault::CutShort);

  const unsigned char flags = b[3];
  size_t pos = FIXED_PART;
  if (flags & FEXTRA) {
    if (b.size() - pos < 2) return unexpected(GzipHeaderFault::CutShort);
    const size_t extra_len = le16(&b[pos]);
    pos += 2;
    if (b.size() - pos < extra_len) return unexpected(GzipHeaderFault::CutShort);
    pos += extra_len;
  }
  for (const unsigned char field : {FNAME, FCOMMENT}) {
    if (!(flags & field)) continue;
    const auto rest = b.subspan(pos);
    // Look no further than one byte past the limit: without a terminator
    // there, the field is too long (or cut short, if the bytes end first).
    const auto window = rest.first(std::min(rest.size(), FIELD_LIMIT + 1));
    const auto nul = std::find(window.begin(), window.end(), 0);
    if (nul == window.end())
      return unexpected(rest.size() > FIELD_LIMIT ? GzipHeaderFault::FieldTooLong : GzipHeaderFault::CutShort);
    pos += static_cast<size_t>(nul - window.begin()) + 1;
  }
  if (flags & FHCRC) {
    if (b.size() - pos < 2) return unexpected(GzipHeaderFault::CutShort);
    // The low 16 bits of the CRC-32 of every header byte before this field.
    const uLong crc = crc32(0, b.data(), static_cast<uInt>(pos));
    if ((crc & 0xFFFF) != le16(&b[pos])) return unexpected(GzipHeaderFault::Checksum);
    pos += 2;
  }
  return pos;
}

bool gzip_trailer_matches(std::span<const unsigned char> trailer, uint32_t crc, uint64_t total) {
  return le32(trailer.data()) == crc && le32(trailer.data() + 4) == static_cast<uint32_t>(total);
}

}  // namespace vesko
