#pragma once
// The payload container: one gzip member holding length-prefixed file records
// (u32le name_len, name, u64le size, contents), read into memory and checked.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_buffer.h"
#include "base/setup_error.h"

namespace vesko {


struct PayloadEntry {
  std::string name;     // relative, '/' separators, checked safe
  ByteBuffer contents;
};

struct Payload {
  std::vector<PayloadEntry> entries;  // in stream order

  size_t size() const { return entries.size(); }
  bool empty() const { return entries.empty(); }
  auto begin() const { return entries.begin(); }
  auto end() const { return entries.end(); }
};

// Decodes PAYLOAD_BYTES from the start; nothing is cached.
Result<Payload> read_payload();
// Decodes the given payload bytes (the embedded ones, or a test's).
Result<Payload> read_payload_from(std::span<const unsigned char> bytes);

// True when a name breaks the payload's name rules: an empty piece between
// '/' separators, a ".." piece, a ':' anywhere, or a '\' anywhere (a Windows
// separator that would let a name climb out of the install folder).
bool is_unsafe_path(std::string_view name);

}  // namespace vesko
