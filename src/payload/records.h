#pragma once
// The payload's inner layer: length-prefixed file records read from a
// decompressor (GzipDecoder for the whole member, DeflatePart for a part of
// it) straight into each entry's own buffer.

#include <algorithm>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "base/setup_error.h"
#include "base/utf8.h"
#include "payload/entry.h"
#include "platform/memory.h"

namespace vesko::records {

// A declared length is trusted for the first allocation up to this size (and
// up to what the compressed bytes left can still yield); past it a buffer
// grows only as bytes actually arrive, so a damaged length can neither crash
// the reader nor make it hold memory the data does not back.
constexpr uint64_t RESERVE_CAP = uint64_t{256} << 20;
// The most a buffer is extended ahead of each read into it.
constexpr uint64_t FILL_STEP = uint64_t{1} << 20;

inline const char SHORT_RECORD[] = "failed to fill whole buffer";

// True when all `n` bytes were read, false when the data ended first.
using Filled = std::expected<bool, std::string>;

template <class Decoder, class Buffer>
Filled read_into(Decoder& decoder, Buffer& buffer, uint64_t n) {
  buffer.reserve(static_cast<size_t>(std::min({n, RESERVE_CAP, decoder.max_remaining()})));
  platform::advise_large_buffer(buffer.data(), buffer.capacity());
  uint64_t filled = 0;
  while (filled < n) {
    // Fill what is reserved before asking for more; once it is full, the
    // buffer grows by a step at a time as the bytes come.
    const uint64_t room = buffer.capacity() - filled;
    const uint64_t ahead = room > 0 ? room : std::clamp<uint64_t>(decoder.max_remaining(), 1, FILL_STEP);
    const size_t step = static_cast<size_t>(std::min({n - filled, FILL_STEP, ahead}));
    buffer.resize(static_cast<size_t>(filled) + step);
    auto got = decoder.read(buffer.data() + filled, step);
    if (!got) return std::unexpected(std::move(got.error()));
    filled += *got;
    if (*got < step) {
      buffer.resize(static_cast<size_t>(filled));
      return false;
    }
  }
  return true;
}

// A record's 8-byte little-endian size.
template <class Decoder>
Result<uint64_t> read_size(Decoder& decoder) {
  unsigned char bytes[8];
  auto got = decoder.read(bytes, sizeof bytes);
  if (!got) return std::unexpected(SetupError::from_cause(std::move(got.error())));
  if (*got < sizeof bytes) return std::unexpected(SetupError::from_cause(SHORT_RECORD));
  uint64_t value = 0;
  for (size_t i = sizeof bytes; i-- > 0;) value = value << 8 | bytes[i];
  return value;
}

template <class Decoder, class Buffer>
Status read_field(Decoder& decoder, Buffer& buffer, uint64_t n) {
  auto filled = read_into(decoder, buffer, n);
  if (!filled) return std::unexpected(SetupError::from_cause(std::move(filled.error())));
  if (!*filled) return std::unexpected(SetupError::from_cause(SHORT_RECORD));
  return {};
}

// Reads records into `entries` until the data ends before one; returns how
// many bytes of a name length were there at that end (0 to 3).
template <class Decoder>
Result<size_t> read_records(Decoder& decoder, std::vector<PayloadEntry>& entries) {
  for (;;) {
    // The one place where the end of the data is the normal end: before a
    // record, or with fewer bytes left than a name length takes.
    unsigned char len_bytes[4];
    auto got = decoder.read(len_bytes, sizeof len_bytes);
    if (!got) return std::unexpected(SetupError::from_cause(std::move(got.error())).context("reading the payload"));
    if (*got < sizeof len_bytes) return *got;
    const uint32_t name_len = static_cast<uint32_t>(len_bytes[0]) | static_cast<uint32_t>(len_bytes[1]) << 8 |
                              static_cast<uint32_t>(len_bytes[2]) << 16 | static_cast<uint32_t>(len_bytes[3]) << 24;

    PayloadEntry entry;
    VESKO_TRY(read_field(decoder, entry.name, name_len));
    const uint64_t size = VESKO_TRY(read_size(decoder));
    VESKO_TRY(read_field(decoder, entry.contents, size));

    // The name is judged only once the whole record is in.
    if (auto bad = utf8_error(entry.name)) return std::unexpected(SetupError::from_cause(std::move(*bad)));
    if (is_unsafe_path(entry.name)) return fail("the payload holds an unsafe path " + entry.name);
    entries.push_back(std::move(entry));
  }
}

}  // namespace vesko::records
