#include "payload/gzip_decoder.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

#include "payload/gzip_header.h"
#include "payload/inflate_step.h"

namespace vesko {
namespace {

const char INCOMPLETE[] = "incomplete deflate stream";
const char CORRUPT[] = "corrupt deflate stream";
const char CHECKSUM[] = "corrupt gzip stream does not have a matching checksum";

std::string header_text(GzipHeaderFault fault) {
  switch (fault) {
    case GzipHeaderFault::CutShort: return INCOMPLETE;
    case GzipHeaderFault::Invalid: return "invalid gzip header";
    case GzipHeaderFault::Checksum: return CHECKSUM;
    case GzipHeaderFault::FieldTooLong: return "gzip header field too long";
  }
  return "invalid gzip header";
}

}  // namespace

GzipDecoder::GzipDecoder(std::span<const unsigned char> member) {
  if (member.empty()) return;  // no bytes at all: the data ends at once
  const auto header = parse_gzip_header(member);
  if (!header) {
    state_ = State::Failed;
    failure_ = header_text(header.error());
    return;
  }
  input_ = member.subspan(*header);
  zs_ = std::make_unique<z_stream>();
  if (inflateInit2(zs_.get(), -MAX_WBITS) != Z_OK) {
    state_ = State::Failed;
    failure_ = "out of memory";
    return;
  }
  zs_open_ = true;
  state_ = State::Inflating;
}

GzipDecoder::~GzipDecoder() {
  if (zs_open_) inflateEnd(zs_.get());
}

std::unexpected<std::string> GzipDecoder::fail(std::string text) {
  state_ = State::Failed;
  failure_ = text;
  return std::unexpected(std::move(text));
}

std::optional<std::string> GzipDecoder::trailer_fault() const {
  const size_t at = fed_ - zs_->avail_in;  // first byte after the deflate data
  if (input_.size() - at < GZIP_TRAILER_SIZE) return INCOMPLETE;
  if (!gzip_trailer_matches(input_.subspan(at), crc_, total_)) return CHECKSUM;
  return std::nullopt;
}

uint64_t GzipDecoder::max_remaining() const {
  if (state_ != State::Inflating) return 0;
  const uint64_t input_left = input_.size() - fed_ + zs_->avail_in;
  return input_left * 1032 + 258;
}

std::expected<size_t, std::string> GzipDecoder::read(void* dst, size_t n) {
  auto* out = static_cast<unsigned char*>(dst);
  size_t done = 0;
  while (done < n) {
    switch (state_) {
      case State::NoBytes: return done;
      case State::Failed: return std::unexpected(failure_);
      case State::Ended:
        if (auto fault = trailer_fault()) return fail(std::move(*fault));
        return done;
      case State::Inflating: break;
    }
    z_stream& zs = *zs_;
    if (zs.avail_in == 0 && fed_ < input_.size()) {
      const size_t chunk = std::min<size_t>(input_.size() - fed_, UINT_MAX);
      zs.next_in = input_.data() + fed_;
      zs.avail_in = static_cast<uInt>(chunk);
      fed_ += chunk;
    }
    const auto [rc, got] = inflate_step(zs, out + done, n - done, Z_NO_FLUSH, crc_, total_);
    done += got;
    switch (rc) {
      case Z_OK: break;
      case Z_STREAM_END: state_ = State::Ended; break;
      case Z_BUF_ERROR:  // no progress: zlib needs input that is not there
        if (zs.avail_in == 0 && fed_ == input_.size()) return fail(INCOMPLETE);
        break;
      case Z_MEM_ERROR: return fail("out of memory");
      default: return fail(CORRUPT);
    }
  }
  return done;
}

}  // namespace vesko
