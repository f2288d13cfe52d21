#pragma once
// One inflate call into the caller's buffer, keeping the CRC-32 and the byte
// count of the output up to date.

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace vesko {

// Output handed to one inflate call: small enough that the CRC pass that
// follows finds the bytes still in cache, large enough that the per-call
// costs (zlib's window copy among them) stay small.
constexpr size_t INFLATE_STEP = size_t{256} << 10;

struct InflateStep {
  int rc;      // what inflate returned
  size_t got;  // bytes it wrote to the buffer
};

inline InflateStep inflate_step(z_stream& zs, unsigned char* out, size_t room, int flush, uint32_t& crc,
                                uint64_t& total) {
  const size_t step = std::min(room, INFLATE_STEP);
  zs.next_out = out;
  zs.avail_out = static_cast<uInt>(step);
  const int rc = inflate(&zs, flush);
  const size_t got = step - zs.avail_out;
  crc = static_cast<uint32_t>(crc32(crc, out, static_cast<uInt>(got)));
  total += got;
  return {rc, got};
}

}  // namespace vesko
