/*
 * Sinks running on several threads feed one shared target, which take() empties once they are
 * done. A lock guards the maps while a sink names a record or seeks; the bytes themselves go in
 * without it. restart() and take() do not lock, so no sink may be working during either.
 */
#include "payload/memory_target.h"

namespace vesko {

class MemorySink : public RecordSink {
 public:
  explicit MemorySink(MemoryTarget& target) : target_(target) {}
  void named(uint64_t record, std::string_view name) override {
    const std::lock_guard lock(target_.mutex_);
    target_.records_[record].name = name;
  }
  Status seek(uint64_t record, uint64_t offset) override {
    const std::lock_guard lock(target_.mutex_);
    // Creates the record if no name has come yet; seeking to an offset already present appends to
    // its stretch.
    stretch_ = &target_.records_[record].stretches[offset];
    return {};
  }
  Status write(std::span<const unsigned char> bytes) override {
    // Needs an earlier seek, and no restart() or take() since, as both free the stretch. Runs
    // unlocked, so two sinks must not share a stretch.
    stretch_->insert(stretch_->end(), bytes.begin(), bytes.end());
    return {};
  }
  Status finish() override { return {}; }

 private:
  MemoryTarget& target_;
  ByteBuffer* stretch_ = nullptr;  // map nodes stay where they are
};

std::unique_ptr<RecordSink> MemoryTarget::sink() { return std::make_unique<MemorySink>(*this); }

Status MemoryTarget::restart() {
  records_.clear();
  return {};
}

Payload MemoryTarget::take() {
  Payload payload;
  for (auto& [number, record] : records_) {
    PayloadEntry entry{std::move(record.name), {}};
    for (auto& [offset, bytes] : record.stretches) {
      // Stretches meet end to end once the read has been checked whole.
      if (offset != entry.contents.size()) return {};
      entry.contents.insert(entry.contents.end(), bytes.begin(), bytes.end());
    }
    payload.entries.push_back(std::move(entry));
  }
  records_.clear();
  return payload;
}

namespace {

class DiscardSink : public RecordSink {
 public:
  void named(uint64_t, std::string_view) override {}
  Status seek(uint64_t, uint64_t) override { return {}; }
  Status write(std::span<const unsigned char>) override { return {}; }
  Status finish() override { return {}; }
};

}  // namespace

std::unique_ptr<RecordSink> DiscardTarget::sink() { return std::make_unique<DiscardSink>(); }

class NameSink : public DiscardSink {
 public:
  explicit NameSink(NameTarget& target) : target_(target) {}
  void named(uint64_t record, std::string_view name) override {
    const std::lock_guard lock(target_.mutex_);
    // A record named twice keeps the later name.
    target_.names_[record] = name;
  }

 private:
  NameTarget& target_;
};

std::unique_ptr<RecordSink> NameTarget::sink() { return std::make_unique<NameSink>(*this); }

Status NameTarget::restart() {
  names_.clear();
  return {};
}

std::vector<std::string> NameTarget::take() {
  std::vector<std::string> names;
  // The map iterates by record number, whatever order the names came in.
  for (auto& [record, name] : names_) names.push_back(std::move(name));
  names_.clear();
  return names;
}

}  // namespace vesko
