#pragma once
// The records streamed to a sink through one fixed window, for the whole
// member in one pass and for one part of it.

#include <atomic>
#include <cstdint>
#include <span>
#include <string>

#include "payload/deflate_part.h"
#include "payload/part_index.h"
#include "payload/record_sink.h"
#include "payload/records.h"

namespace vesko::records {

// The name's checks, once its record may be judged.
inline Status judge_name(const std::string& name) {
  if (auto bad = utf8_error(name)) return std::unexpected(SetupError::from_cause(std::move(*bad)));
  if (is_unsafe_path(name)) return fail("the payload holds an unsafe path " + name);
  return {};
}

// Streams the contents of a record to the sink. Asks the decoder for no byte
// past the contents, so what read_records reports for the same bytes comes
// out the same. Fewer than `left` bytes taken is returned, not failed.
template <class Decoder>
Result<uint64_t> stream_contents(Decoder& decoder, RecordSink& sink, uint64_t left, std::span<unsigned char> window,
                                 bool& sink_failed) {
  uint64_t taken = 0;
  while (taken < left) {
    const size_t step = static_cast<size_t>(std::min<uint64_t>(left - taken, window.size()));
    auto got = decoder.read(window.data(), step);
    if (!got) return std::unexpected(SetupError::from_cause(std::move(got.error())));
    if (*got > 0) {
      if (Status written = sink.write(window.first(*got)); !written) {
        sink_failed = true;
        return std::unexpected(std::move(written.error()));
      }
    }
    taken += *got;
    if (*got < step) break;
  }
  return taken;
}

// The whole member in one pass: what read_records reads, in the same order of
// reads and with the same failures, but each record's contents go to the
// sink through `window` instead of into memory. Returns the record count.
template <class Decoder>
Result<uint64_t> stream_records(Decoder& decoder, RecordSink& sink, std::span<unsigned char> window) {
  bool sink_failed = false;
  for (uint64_t record = 0;; ++record) {
    unsigned char len_bytes[4];
    auto got = decoder.read(len_bytes, sizeof len_bytes);
    if (!got) return std::unexpected(SetupError::from_cause(std::move(got.error())).context("reading the payload"));
    if (*got < sizeof len_bytes) {
      VESKO_TRY(sink.finish());
      return record;
    }
    const uint32_t name_len = static_cast<uint32_t>(len_bytes[0]) | static_cast<uint32_t>(len_bytes[1]) << 8 |
                              static_cast<uint32_t>(len_bytes[2]) << 16 | static_cast<uint32_t>(len_bytes[3]) << 24;
    std::string name;
    VESKO_TRY(read_field(decoder, name, name_len));
    const uint64_t size = VESKO_TRY(read_size(decoder));

    sink.named(record, name);
    VESKO_TRY(sink.seek(record, 0));
    const uint64_t taken = VESKO_TRY(stream_contents(decoder, sink, size, window, sink_failed));
    if (taken < size) return std::unexpected(SetupError::from_cause(SHORT_RECORD));
    // The name is judged only once the whole record is in.
    VESKO_TRY(judge_name(name));
  }
}

// How one part's reading ended.
struct PartEnd {
  enum class Kind {
    Ended,       // read cleanly up to `position`
    Unreadable,  // the part cannot be read on its own: the one pass decides
    SinkFailed,  // the sink refused bytes: `failure`
    Stopped,     // another part failed first
  } kind = Kind::Unreadable;
  RecordPosition position;
  SetupError failure = SetupError::from_cause("");
};

// One part, from `start` to the end of its data. A middle part may end
// anywhere in a record's contents (the next part goes on from there), but
// not inside a header; the last part ends as the one pass does. Its names
// are judged as their headers come: whatever the parts refuse, the one pass
// reads again and reports in its own order.
template <class Decoder>
PartEnd stream_part(Decoder& decoder, RecordSink& sink, RecordPosition start, PartPlace place,
                    std::span<unsigned char> window, const std::atomic<bool>& stop) {
  using Kind = PartEnd::Kind;
  PartEnd end;
  RecordPosition at = start;
  bool sink_failed = false;
  auto failed = [&](SetupError error) {
    end.kind = sink_failed ? Kind::SinkFailed : Kind::Unreadable;
    end.failure = std::move(error);
    return end;
  };
  auto read_exactly = [&](void* dst, size_t n) {
    auto got = decoder.read(dst, n);
    return got && *got == n;
  };

  for (bool first = true;; first = false) {
    if (stop.load(std::memory_order_relaxed)) return {Kind::Stopped, at, SetupError::from_cause("")};
    if (!first || at.left == 0) {
      // A record's header.
      unsigned char len_bytes[4];
      auto got = decoder.read(len_bytes, sizeof len_bytes);
      if (!got) return end;
      if (*got < sizeof len_bytes) {
        // Some bytes of a name length at the end: the one pass's normal end,
        // and no place for a part to stop.
        if (*got != 0 && place == PartPlace::Middle) return end;
        if (Status finished = sink.finish(); !finished) {
          sink_failed = true;
          return failed(std::move(finished.error()));
        }
        return {Kind::Ended, at, SetupError::from_cause("")};
      }
      const size_t name_len = static_cast<size_t>(len_bytes[0]) | static_cast<size_t>(len_bytes[1]) << 8 |
                              static_cast<size_t>(len_bytes[2]) << 16 | static_cast<size_t>(len_bytes[3]) << 24;
      // A real name is short; a long one is left to the one pass.
      if (name_len > window.size()) return end;
      std::string name(name_len, '\0');
      unsigned char size_bytes[8];
      if (!read_exactly(name.data(), name_len) || !read_exactly(size_bytes, sizeof size_bytes)) return end;
      uint64_t size = 0;
      for (size_t i = sizeof size_bytes; i-- > 0;) size = size << 8 | size_bytes[i];
      if (!judge_name(name)) return end;
      sink.named(at.record, name);
      at.offset = 0;
      at.left = size;
    }
    if (Status s = sink.seek(at.record, at.offset); !s) {
      sink_failed = true;
      return failed(std::move(s.error()));
    }
    auto taken = stream_contents(decoder, sink, at.left, window, sink_failed);
    if (!taken) return failed(std::move(taken.error()));
    at.offset += *taken;
    at.left -= *taken;
    if (at.left > 0) {
      // The part ended inside the contents: the next part goes on there.
      if (place == PartPlace::Last) return end;
      if (Status finished = sink.finish(); !finished) {
        sink_failed = true;
        return failed(std::move(finished.error()));
      }
      return {Kind::Ended, at, SetupError::from_cause("")};
    }
    at = {at.record + 1, 0, 0};
  }
}

}  // namespace vesko::records
