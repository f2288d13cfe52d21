#pragma once
// The payload's records written as they are decoded, each into a file of
// the staging folder named by its record number; the names come with them
// and say where each file goes once the whole payload has been checked.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/setup_error.h"
#include "payload/record_sink.h"
#include "platform/path_text.h"

namespace vesko {

// Where a record's file goes once the payload has been checked, by its
// number and its name where the read has come across it; nothing where that
// cannot be told.
using RecordDestination = std::function<std::optional<std::filesystem::path>(uint64_t record,
                                                                             const std::optional<std::string>& name)>;

class StagingTarget : public RecordTarget {
 public:
  // A file that cannot be written fails as writing_error says, naming the
  // place `destination` gives, else the staged file itself.
  explicit StagingTarget(std::filesystem::path folder, RecordDestination destination = {})
      : folder_(std::move(folder)), destination_(std::move(destination)) {}

  std::unique_ptr<RecordSink> sink() override;
  // Empties the staging folder (made anew); fails with "emptying {folder}"
  // over the system's error.
  Status restart() override;

  // The file that holds record `record`.
  std::filesystem::path staged_file(uint64_t record) const {
    return folder_ / platform::path_from_text(std::to_string(record));
  }
  // The payload's names by record number (every record's once the read
  // succeeded: then numbered 0 to the count less one).
  const std::map<uint64_t, std::string>& names() const { return names_; }

 private:
  friend class StagingSink;
  void name(uint64_t record, std::string_view name);
  SetupError writing_failure(uint64_t record, SetupError cause);

  std::filesystem::path folder_;
  RecordDestination destination_;
  std::mutex mutex_;
  std::map<uint64_t, std::string> names_;  // a map: a damaged part index may name any number
};

}  // namespace vesko
