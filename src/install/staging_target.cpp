#include "install/staging_target.h"

#include "folder/busy_retry.h"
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
    return std::unexpected(target_.writing_failure(record_, std::move(error)));
  }

  StagingTarget& target_;
  std::optional<platform::OutputFile> file_;
  uint64_t record_ = 0;
  uint64_t at_ = 0;
};

std::unique_ptr<RecordSink> StagingTarget::sink() { return std::make_unique<StagingSink>(*this); }

Status StagingTarget::restart() {
  names_.clear();
  Status made = platform::remove_tree(folder_);
  if (made) made = platform::create_directories(folder_);
  return with_context(std::move(made), "emptying " + platform::path_text(folder_));
}

void StagingTarget::name(uint64_t record, std::string_view name) {
  const std::lock_guard lock(mutex_);
  names_[record] = name;
}

SetupError StagingTarget::writing_failure(uint64_t record, SetupError cause) {
  std::optional<std::string> name;
  {
    const std::lock_guard lock(mutex_);
    if (const auto known = names_.find(record); known != names_.end()) name = known->second;
  }
  std::optional<std::filesystem::path> place = destination_ ? destination_(record, name) : std::nullopt;
  return writing_error(place ? *place : staged_file(record), std::move(cause));
}

}  // namespace vesko
