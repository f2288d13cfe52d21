#pragma once
// The payload container: one gzip member holding length-prefixed file records
// (u32le name_len, name, u64le size, contents), decoded and checked, either
// as it goes to a record target (install writes it to disk, `version` counts)
// or whole into memory, which is the reference the streamed reading keeps.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_buffer.h"
#include "base/setup_error.h"

namespace vesko {

struct PayloadEntry {
  std::string name;  // relative, '/' separators, checked safe
  ByteBuffer contents;
};

struct Payload {
  std::vector<PayloadEntry> entries;  // in stream order

  size_t size() const { return entries.size(); }
  bool empty() const { return entries.empty(); }
  auto begin() const { return entries.begin(); }
  auto end() const { return entries.end(); }
};

class RecordTarget;

// Decodes the given payload bytes (the embedded ones, or a test's) into
// memory; nothing is cached.
Result<Payload> read_payload_from(std::span<const unsigned char> bytes);

// Decodes the payload bytes into the target, in parts side by side where
// the payload allows it, holding a fixed window per part; returns the number
// of entries. It fails exactly when read_payload_from fails, with the same
// error, unless the target refuses bytes first (its error, unchanged).
Result<uint64_t> stream_payload(std::span<const unsigned char> bytes, RecordTarget& target);

// How many entries PAYLOAD_BYTES holds; decodes it whole, keeps nothing.
Result<uint64_t> count_payload_entries();

// True when a name breaks the payload's name rules: an empty piece between
// '/' separators, a ".." piece, a ':' anywhere, or a '\' anywhere (a Windows
// separator that would let a name climb out of the install folder).
bool is_unsafe_path(std::string_view name);

}  // namespace vesko
