#include "payload/reader.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "payload/embedded.h"
#include "payload/gzip_decoder.h"
#include "payload/memory_target.h"
#include "payload/parallel_reader.h"
#include "payload/record_stream.h"
#include "payload/records.h"

namespace vesko {
namespace {

// What the one pass holds of a record's contents at a time.
constexpr size_t ONE_PASS_WINDOW = size_t{256} << 10;

// Keeps one record's name and ends the read as soon as it has it.
class NameSink : public RecordSink {
 public:
  explicit NameSink(uint64_t wanted) : wanted_(wanted) {}
  void named(uint64_t record, std::string_view name) override {
    if (record == wanted_) found = std::string(name);
  }
  Status seek(uint64_t, uint64_t) override {
    if (found) return fail("found");
    return {};
  }
  Status write(std::span<const unsigned char>) override { return {}; }
  Status finish() override { return {}; }

  std::optional<std::string> found;

 private:
  uint64_t wanted_;
};

Result<uint64_t> stream_in_one_pass(std::span<const unsigned char> bytes, RecordSink& sink) {
  GzipDecoder decoder(bytes);
  const size_t size = static_cast<size_t>(std::clamp<uint64_t>(decoder.max_remaining(), 1, ONE_PASS_WINDOW));
  const auto window = std::make_unique_for_overwrite<unsigned char[]>(size);
  return records::stream_records(decoder, sink, std::span<unsigned char>(window.get(), size));
}

}  // namespace

Result<Payload> read_payload_from(std::span<const unsigned char> bytes) {
  // A payload packed with full flushes between records is read in parts,
  // side by side; whatever that way cannot read is read again from the start
  // in one pass, which alone decides what is wrong with it.
  if (auto in_parts = read_payload_in_parts(bytes, parallel_parts_for(bytes.size()))) return std::move(*in_parts);
  GzipDecoder decoder(bytes);
  Payload payload;
  VESKO_TRY(records::read_records(decoder, payload.entries));
  return payload;
}

Result<uint64_t> stream_payload(std::span<const unsigned char> bytes, RecordTarget& target) {
  if (auto in_parts = stream_payload_in_parts(bytes, parallel_parts_for(bytes.size()), target))
    return std::move(*in_parts);
  VESKO_TRY(target.restart());
  const std::unique_ptr<RecordSink> sink = target.sink();
  return stream_in_one_pass(bytes, *sink);
}

std::optional<std::string> payload_record_name(std::span<const unsigned char> bytes, uint64_t record) {
  NameSink sink(record);
  (void)stream_in_one_pass(bytes, sink);
  return sink.found;
}

Result<uint64_t> count_payload_entries() {
  DiscardTarget target;
  return stream_payload(PAYLOAD_BYTES, target);
}

Result<std::vector<std::string>> read_payload_names(std::span<const unsigned char> bytes) {
  NameTarget target;
  VESKO_TRY(stream_payload(bytes, target));
  return target.take();
}

namespace {

// Counts the bytes of every record; sinks run side by side, one per part.
class CountingTarget final : public RecordTarget {
 public:
  std::unique_ptr<RecordSink> sink() override { return std::make_unique<Counter>(total_); }
  Status restart() override {
    total_ = 0;
    return {};
  }
  uint64_t total() const { return total_; }

 private:
  class Counter final : public RecordSink {
   public:
    explicit Counter(std::atomic<uint64_t>& total) : total_(total) {}
    void named(uint64_t, std::string_view) override {}
    Status seek(uint64_t, uint64_t) override { return {}; }
    Status write(std::span<const unsigned char> bytes) override {
      total_ += bytes.size();
      return {};
    }
    Status finish() override { return {}; }

   private:
    std::atomic<uint64_t>& total_;
  };
  std::atomic<uint64_t> total_{0};
};

}  // namespace

Result<uint64_t> payload_contents_size(std::span<const unsigned char> bytes) {
  CountingTarget target;
  VESKO_TRY(stream_payload(bytes, target));
  return target.total();
}

}  // namespace vesko
