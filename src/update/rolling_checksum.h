#pragma once
// The weak checksum of a block map: two 16-bit sums over a window of bytes
// (the bytes' sum, and their sum weighted by the distance from the window's
// end), which slide along a file one byte at a time in constant time, so
// that blocks are found at any offset. A match is only a candidate: the
// block's strong digest decides.

#include <cstddef>
#include <cstdint>
#include <span>

namespace vesko {

class RollingChecksum {
 public:
  // The sums of `window` from scratch; its size is the window's length
  // from then on.
  void reset(std::span<const unsigned char> window) {
    a_ = 0;
    b_ = 0;
    length_ = static_cast<std::uint32_t>(window.size());
    std::uint32_t weight = length_;
    for (const unsigned char byte : window) {
      a_ += byte;
      b_ += weight-- * byte;
    }
  }

  // The window moves one byte on: `out` leaves at its start, `in` joins at
  // its end.
  void roll(unsigned char out, unsigned char in) {
    a_ += static_cast<std::uint32_t>(in) - out;
    b_ += a_ - length_ * out;
  }

  std::uint32_t value() const { return (a_ & 0xFFFF) | (b_ << 16); }

  static std::uint32_t of(std::span<const unsigned char> bytes) {
    RollingChecksum sum;
    sum.reset(bytes);
    return sum.value();
  }

 private:
  // Kept whole and cut to 16 bits in value(): unsigned wrap-around keeps
  // the low bits right.
  std::uint32_t a_ = 0;
  std::uint32_t b_ = 0;
  std::uint32_t length_ = 0;
};

}  // namespace vesko
