#include "payload/deflate_part.h"

#include <climits>

#include "payload/inflate_step.h"

namespace vesko {
namespace {

// zlib's data_type after a Z_BLOCK call: the bits it holds of the next
// byte, 64 when the block being decoded is the stream's last, 128 when it
// stopped between two blocks.
constexpr int HELD_BITS = 63, LAST_BLOCK = 64, BETWEEN_BLOCKS = 128;

}  // namespace

DeflatePart::DeflatePart(std::span<const unsigned char> input, PartPlace place)
    : input_(input), last_(place == PartPlace::Last), zs_(std::make_unique<z_stream>()) {
  if (input.size() > UINT_MAX || inflateInit2(zs_.get(), -MAX_WBITS) != Z_OK) {
    zs_.reset();
    state_ = State::Failed;
    return;
  }
  zs_->next_in = input.data();
  zs_->avail_in = static_cast<uInt>(input.size());
}

DeflatePart::~DeflatePart() {
  if (zs_) inflateEnd(zs_.get());
}

std::unexpected<std::string> DeflatePart::fail(const char* text) {
  state_ = State::Failed;
  return std::unexpected(std::string(text));
}

uint64_t DeflatePart::max_remaining() const {
  if (state_ != State::Inflating) return 0;
  return uint64_t{zs_->avail_in} * 1032 + 258;
}

std::expected<size_t, std::string> DeflatePart::read(void* dst, size_t n) {
  auto* out = static_cast<unsigned char*>(dst);
  size_t done = 0;
  while (done < n) {
    if (state_ == State::Ended) return done;
    if (state_ == State::Failed) return std::unexpected(std::string("the part failed before"));
    z_stream& zs = *zs_;
    // Z_BLOCK stops between blocks, where data_type tells whether the part
    // ends cleanly once its input is all taken.
    const auto [rc, got] = inflate_step(zs, out + done, n - done, Z_BLOCK, crc_, total_);
    done += got;
    if (rc == Z_STREAM_END) {
      if (!last_) return fail("the stream ends inside a middle part");
      stream_end_ = input_.size() - zs.avail_in;
      state_ = State::Ended;
    } else if (rc == Z_OK || rc == Z_BUF_ERROR) {
      if (zs.avail_in != 0) continue;
      if (!last_ && (zs.data_type & (HELD_BITS | LAST_BLOCK | BETWEEN_BLOCKS)) == BETWEEN_BLOCKS) {
        state_ = State::Ended;
      } else if (got == 0) {
        return fail("the part's input ends inside a block");
      }
    } else {
      return fail("corrupt deflate data");
    }
  }
  return done;
}

}  // namespace vesko
