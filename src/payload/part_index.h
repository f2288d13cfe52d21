#pragma once
// The packer's list of places where the payload can be split: full-flush
// points in the deflate data, each with where in the records it falls. It
// travels in an extra field of the gzip header (subfield "VP"), which every
// gzip reader skips; a point inside a file's contents lets the reader start a
// part in the middle of that file.
//
// Subfield data: entries of four u64le values each, in order of `deflate`:
//   deflate  offset of the point from the start of the deflate data
//   record   the record whose contents go on here, or, with `left` 0, the
//            record whose header comes next
//   offset   how far into that record's contents the point is (0 with `left` 0)
//   left     bytes of that record's contents after the point

#include <cstdint>
#include <span>
#include <vector>

namespace vesko {

// Where the records stand at one place in the decompressed stream.
struct RecordPosition {
  uint64_t record = 0;
  uint64_t offset = 0;
  uint64_t left = 0;
  bool operator==(const RecordPosition&) const = default;
};

struct PartPoint {
  uint64_t deflate = 0;
  RecordPosition position;
};

inline constexpr unsigned char PART_INDEX_ID[2] = {'V', 'P'};
inline constexpr size_t PART_POINT_SIZE = 32;

// The points listed in the member's header, or none when it lists none or
// the header cannot be read (the one pass then reports what is wrong).
// Points out of order or past the data are left out; the reading checks the
// rest against what it decodes.
std::vector<PartPoint> read_part_index(std::span<const unsigned char> member);

}  // namespace vesko
