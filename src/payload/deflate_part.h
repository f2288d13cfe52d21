#pragma once
// Inflates one stretch of a deflate stream on its own: the stretch starts at
// a block boundary and either ends at one (a part in the middle) or holds the
// end of the stream (the last part). Parts read side by side give the same
// bytes as one reader of the whole stream, provided that no back-reference
// crosses into an earlier part, which zlib reports as an error; a packer
// makes that so with a full flush between parts.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

struct z_stream_s;

namespace vesko {

// Whether a part is the stream's last one, which alone may end the stream.
enum class PartPlace { Middle, Last };

class DeflatePart {
 public:
  DeflatePart(std::span<const unsigned char> input, PartPlace place);
  ~DeflatePart();
  DeflatePart(const DeflatePart&) = delete;
  DeflatePart& operator=(const DeflatePart&) = delete;

  // Decompresses up to `n` bytes into `dst`; fewer than `n` means the part
  // ended where it should: a middle part with all of its input taken and
  // the decoder between two blocks, the last part at the end of the stream.
  // Anything else is a failure (the part cannot be read on its own).
  std::expected<size_t, std::string> read(void* dst, size_t n);

  // The most bytes that reads can still yield (see GzipDecoder).
  uint64_t max_remaining() const;

  uint32_t crc() const { return crc_; }
  uint64_t total() const { return total_; }
  // Last part only, once it has ended: where the bytes after the deflate
  // data (the gzip trailer) begin in `input`.
  size_t stream_end() const { return stream_end_; }

 private:
  enum class State { Failed, Inflating, Ended };

  std::unexpected<std::string> fail(const char* text);

  std::span<const unsigned char> input_;
  bool last_;
  State state_ = State::Inflating;
  std::unique_ptr<z_stream_s> zs_;
  uint32_t crc_ = 0;
  uint64_t total_ = 0;
  size_t stream_end_ = 0;
};

}  // namespace vesko
