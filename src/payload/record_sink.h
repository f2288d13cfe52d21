#pragma once
// Where decoded records go, as they are decoded: the payload reader never
// holds a whole entry. Records are numbered from 0 in stream order; the
// contents of one record may come in stretches from different parts of the
// payload, each to its own sink.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "base/setup_error.h"

namespace vesko {

class RecordSink {
 public:
  virtual ~RecordSink() = default;
  // Record `record` is named `name`; told once, when its header has been read
  // and before its contents. The reader judges the name too: a name it
  // refuses fails the whole read.
  virtual void named(uint64_t record, std::string_view name) = 0;
  // The bytes that follow are `record`'s contents from `offset` on. Offset 0
  // starts a record, also one with no contents.
  virtual Status seek(uint64_t record, uint64_t offset) = 0;
  virtual Status write(std::span<const unsigned char> bytes) = 0;
  // The read of this sink's stretch has ended cleanly.
  virtual Status finish() = 0;
};

// What a whole payload is decoded into: one sink per part read side by side.
class RecordTarget {
 public:
  virtual ~RecordTarget() = default;
  // A sink for one part; each is used by one thread at a time.
  virtual std::unique_ptr<RecordSink> sink() = 0;
  // Drops everything the sinks made so far: the payload is about to be read
  // again from its start (a reading in parts that did not work out).
  virtual Status restart() = 0;
};

}  // namespace vesko
