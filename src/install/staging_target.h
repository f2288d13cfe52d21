#pragma once
// The payload's records written as they are decoded, each into a file of
// the staging folder named by its record number; the names come with them
// and say where each file goes once the whole payload has been checked.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/setup_error.h"
#include "payload/record_sink.h"

namespace vesko {

class StagingTarget : public RecordTarget {
 public:
  explicit StagingTarget(std::filesystem::path folder) : folder_(std::move(folder)) {}

  std::unique_ptr<RecordSink> sink() override;
  // Empties the staging folder (made anew); fails with "emptying {folder}"
  // over the system's error.
  Status restart() override;

  // The file that holds record `record`.
  std::filesystem::path staged_file(uint64_t record) const { return folder_ / std::to_string(record); }
  // The payload's names by record number (every record's once the read
  // succeeded: then numbered 0 to the count less one).
  const std::map<uint64_t, std::string>& names() const { return names_; }
  // The record whose file could not be written, when that ended the read.
  std::optional<uint64_t> failed_record() const { return failed_record_; }

 private:
  friend class StagingSink;
  void name(uint64_t record, std::string_view name);
  void failed(uint64_t record);

  std::filesystem::path folder_;
  std::mutex mutex_;
  std::map<uint64_t, std::string> names_;  // a map: a damaged part index may name any number
  std::optional<uint64_t> failed_record_;
};

}  // namespace vesko
