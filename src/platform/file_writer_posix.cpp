/*
 * Creates a new file and appends bytes to it through one descriptor, which the writer owns from
 * create_file_writer until close() or the destructor gives it up.
 */
#include "platform/file_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/os_error_posix.h"

namespace vesko::platform {
namespace {

class PosixFileWriter final : public FileWriter {
 public:
  explicit PosixFileWriter(int fd) : fd_(fd) {}
  PosixFileWriter(const PosixFileWriter&) = delete;
  ~PosixFileWriter() override {
    if (fd_ >= 0) ::close(fd_);
  }

  Status write(std::span<const char> bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail_errno();
      if (n == 0) return std::unexpected(SetupError::from_cause("failed to write whole buffer"));
      // write() may take only part of the bytes: 10 bytes with 4 taken leave 6 for the next round.
      bytes = bytes.subspan(static_cast<size_t>(n));
    }
    return {};
  }

  Status close() override {
    const int rc = ::close(fd_);
    // Cleared before the result is looked at, so the destructor does not close the number again,
    // which may by then belong to another file.
    fd_ = -1;
    if (rc != 0) return fail_errno();
    return {};
  }

 private:
  int fd_;
};

}  // namespace

Result<std::unique_ptr<FileWriter>> create_file_writer(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
  if (fd < 0) return fail_errno();
  return std::make_unique<PosixFileWriter>(fd);
}

}  // namespace vesko::platform
