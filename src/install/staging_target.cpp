#include "install/staging_target.h"

#include "platform/files.h"
#include "platform/path_text.h"

namespace vesko {

class StagingSink : public RecordSink {
 public:
  explicit StagingSink(StagingTarget& target) : target_(target) {}

  void named(uint64_t record, std::string_view name) override { target_.name(record, name); }

  Status seek(uint64_t record, uint64_t offset) override {
    if (!file_ || record != record_) {
      VESKO_TRY(close());
      record_ = record;
      auto opened = platform::OutputFile::open(target_.staged_file(record));
      if (!opened) return failed(std::move(opened.error()));
      file_.emplace(std::move(*opened));
      at_ = 0;
    }
    if (offset != at_) {
      if (Status moved = file_->seek(offset); !moved) return failed(std::move(moved.error()));
      at_ = offset;
    }
    return {};
  }

  Status write(std::span<const unsigned char> bytes) override {
    if (Status written = file_->write(bytes); !written) return failed(std::move(written.error()));
    at_ += bytes.size();
    return {};
  }

  Status finish() override { return close(); }

 private:
  Status close() {
    if (!file_) return {};
    Status closed = file_->close();
    file_.reset();
    if (!closed) return failed(std::move(closed.error()));
    return {};
  }

  std::unexpected<SetupError> failed(SetupError error) {
    target_.failed(record_);
    return std::unexpected(std::move(error));
  }

  StagingTarget& target_;
  std::optional<platform::OutputFile> file_;
  uint64_t record_ = 0;
  uint64_t at_ = 0;
};

std::unique_ptr<RecordSink> StagingTarget::sink() { return std::make_unique<StagingSink>(*this); }

Status StagingTarget::restart() {
  names_.clear();
  failed_record_.reset();
  Status made = platform::remove_tree(folder_);
  if (made) made = platform::create_directories(folder_);
  return with_context(std::move(made), "emptying " + platform::path_text(folder_));
}

void StagingTarget::name(uint64_t record, std::string_view name) {
  const std::lock_guard lock(mutex_);
  names_[record] = name;
}

void StagingTarget::failed(uint64_t record) {
  const std::lock_guard lock(mutex_);
  if (!failed_record_) failed_record_ = record;
}

}  // namespace vesko
