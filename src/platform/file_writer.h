#pragma once
// A file written piece by piece as its bytes arrive (a download), so that no
// more than one piece is ever held in memory.

#include <filesystem>
#include <memory>
#include <span>

#include "base/setup_error.h"

namespace vesko::platform {

class FileWriter {
 public:
  virtual ~FileWriter() = default;  // closes the file if close() was not called
  // Appends all the bytes.
  virtual Status write(std::span<const char> bytes) = 0;
  // Closes the file and reports what closing it said.
  virtual Status close() = 0;
};

// Creates the file new (written executable on POSIX, since a downloaded
// installer is run) with read, write and delete sharing. Fails when anything
// is at the name already, a link among others: nothing is written through a
// link that someone else placed in a folder they can write to.
Result<std::unique_ptr<FileWriter>> create_file_writer(const std::filesystem::path& path);

}  // namespace vesko::platform
