#pragma once
// What the payload holds: named files, and the rules their names keep.

#include <string>
#include <string_view>
#include <vector>

#include "base/byte_buffer.h"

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

// True when a name breaks the payload's name rules: an empty piece between
// '/' separators, a ".." piece, a ':' anywhere, or a '\' anywhere (a Windows
// separator that would let a name climb out of the install folder).
bool is_unsafe_path(std::string_view name);

}  // namespace vesko
