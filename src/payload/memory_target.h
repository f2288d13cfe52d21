#pragma once
// Record targets that keep nothing on disk: one gathers the entries in
// memory (the parts checked against the one pass), one only counts them.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "payload/entry.h"
#include "payload/record_sink.h"

namespace vesko {

// Gathers every record's name and contents; `take` joins the stretches.
class MemoryTarget : public RecordTarget {
 public:
  std::unique_ptr<RecordSink> sink() override;
  Status restart() override;
  // The entries in record order, each record's stretches joined by offset.
  Payload take();

 private:
  friend class MemorySink;
  struct Record {
    std::string name;
    std::map<uint64_t, ByteBuffer> stretches;  // by offset
  };
  std::mutex mutex_;
  std::map<uint64_t, Record> records_;
};

// Takes every byte and keeps none.
class DiscardTarget : public RecordTarget {
 public:
  std::unique_ptr<RecordSink> sink() override;
  Status restart() override { return {}; }
};

// Keeps every record's name and none of its bytes.
class NameTarget : public RecordTarget {
 public:
  std::unique_ptr<RecordSink> sink() override;
  Status restart() override;
  // The names in record order.
  std::vector<std::string> take();

 private:
  friend class NameSink;
  std::mutex mutex_;
  std::map<uint64_t, std::string> names_;
};

}  // namespace vesko
