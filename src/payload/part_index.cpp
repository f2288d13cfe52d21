/*
 * Turns the extra field of a gzip header into a list of split points with strictly rising deflate
 * offsets. The header must parse first; then subfields are walked until one carries the index id,
 * and its fixed-size entries are filtered one at a time.
 */
#include "payload/part_index.h"

#include "payload/gzip_header.h"

namespace vesko {
namespace {

constexpr unsigned char FEXTRA = 0x04;
constexpr size_t FIXED_PART = 10;

uint64_t le64(const unsigned char* p) {
  uint64_t value = 0;
  for (size_t i = 8; i-- > 0;) value = value << 8 | p[i];
  return value;
}

}  // namespace

std::vector<PartPoint> read_part_index(std::span<const unsigned char> member) {
  const auto header = parse_gzip_header(member);
  if (!header || (member[3] & FEXTRA) == 0) return {};
  const size_t deflate_size = member.size() - *header;
  // Reading these two bytes, and the span taken from them, relies on parse_gzip_header having
  // accepted the header.
  const size_t extra_len = member[FIXED_PART] | member[FIXED_PART + 1] << 8;
  auto extra = member.subspan(FIXED_PART + 2, extra_len);
  std::vector<PartPoint> points;
  // Subfields: SI1 SI2, u16le length, data.
  while (extra.size() >= 4) {
    const size_t len = extra[2] | extra[3] << 8;
    if (extra.size() - 4 < len) break;
    const auto data = extra.subspan(4, len);
    if (extra[0] == PART_INDEX_ID[0] && extra[1] == PART_INDEX_ID[1]) {
      for (size_t at = 0; at + PART_POINT_SIZE <= data.size(); at += PART_POINT_SIZE) {
        const unsigned char* p = data.data() + at;
        const PartPoint point{le64(p), {le64(p + 8), le64(p + 16), le64(p + 24)}};
        // A refused entry is skipped, not the end: offsets 5, 3, 9 give 5 and 9.
        if (point.deflate == 0 || point.deflate >= deflate_size) continue;
        if (!points.empty() && point.deflate <= points.back().deflate) continue;
        points.push_back(point);
      }
      break;
    }
    extra = extra.subspan(4 + len);
  }
  return points;
}

}  // namespace vesko
