#pragma once
// Streaming decompression of one gzip member straight from its bytes into
// the caller's buffers: no copy of the compressed data, no buffer between
// zlib and the destination.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

struct z_stream_s;

namespace vesko {

class GzipDecoder {
 public:
  // Parses the header at once; a fault in it is reported by the first read.
  // Bytes after the member's trailer are never looked at.
  explicit GzipDecoder(std::span<const unsigned char> member);
  ~GzipDecoder();
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;

  // Decompresses up to `n` bytes into `dst` and returns how many it wrote.
  // Fewer than `n` means the data has ended: the member was empty (zero
  // bytes), or it was complete and its trailer matched. Anything else that
  // stops the read is returned as its text. The trailer is judged only by a
  // read that asks for bytes past the end of the data.
  std::expected<size_t, std::string> read(void* dst, size_t n);

  // The most bytes that reads can still yield: deflate expands one input
  // byte to at most 1032 output bytes, and zlib may hold up to 258 bytes of
  // a match it has begun. A bound, not an estimate.
  uint64_t max_remaining() const;

 private:
  enum class State { NoBytes, Failed, Inflating, Ended };

  std::unexpected<std::string> fail(std::string text);
  std::optional<std::string> trailer_fault() const;

  State state_ = State::NoBytes;
  std::string failure_;
  std::span<const unsigned char> input_;  // from the deflate data to the end of the bytes
  size_t fed_ = 0;                        // input bytes handed to zlib so far
  std::unique_ptr<z_stream_s> zs_;
  bool zs_open_ = false;
  uint32_t crc_ = 0;    // CRC-32 of the data produced so far
  uint64_t total_ = 0;  // bytes produced so far
};

}  // namespace vesko
