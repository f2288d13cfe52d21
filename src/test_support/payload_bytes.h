#pragma once
// For tests: payload bytes made by hand, piece by piece: little-endian
// numbers, records as the packer writes them, and deflate data.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vesko::test_support {

inline void put_le(std::string& out, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
}
inline void put_le(std::vector<unsigned char>& out, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i) & 0xFF));
}

// One record: the name's length (4 bytes), the name, the contents' length
// (8 bytes), the contents.
inline std::string payload_record(std::string_view name, std::string_view contents) {
  std::string out;
  put_le(out, name.size(), 4);
  out += name;
  put_le(out, contents.size(), 8);
  out += contents;
  return out;
}

// Compresses all of `data` onto the end of `out`, ending it with `flush`.
inline void deflate_into(z_stream& zs, std::vector<unsigned char>& out, std::string_view data, int flush) {
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  unsigned char chunk[16384];
  do {
    zs.next_out = chunk;
    zs.avail_out = sizeof chunk;
    const int rc = deflate(&zs, flush);
    EXPECT_NE(rc, Z_STREAM_ERROR);
    out.insert(out.end(), chunk, chunk + (sizeof chunk - zs.avail_out));
  } while (zs.avail_out == 0 || zs.avail_in != 0);
}

}  // namespace vesko::test_support
