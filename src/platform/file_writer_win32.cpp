/*
 * Creates a new file and appends bytes to it through one handle, which the writer owns from
 * create_file_writer until close() or the destructor gives it up.
 */
#include "platform/file_writer.h"

#include <algorithm>

#include "platform/windows_support.h"

namespace vesko::platform {
namespace {

class Win32FileWriter final : public FileWriter {
 public:
  explicit Win32FileWriter(HANDLE file) : file_(file) {}
  Win32FileWriter(const Win32FileWriter&) = delete;
  ~Win32FileWriter() override {
    if (file_ != INVALID_HANDLE_VALUE) ::CloseHandle(file_);
  }

  Status write(std::span<const char> bytes) override {
    while (!bytes.empty()) {
      DWORD written = 0;
      // WriteFile counts in a DWORD, so a call gets at most 1 GiB: cast directly, 5 GiB would wrap
      // to 1 GiB and exactly 4 GiB to 0. A 2.5 GiB span takes at least three calls.
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
      if (!::WriteFile(file_, bytes.data(), chunk, &written, nullptr)) return fail_last_error();
      if (written == 0) return std::unexpected(SetupError::from_cause("failed to write whole buffer"));
      bytes = bytes.subspan(written);
    }
    return {};
  }

  Status close() override {
    const HANDLE file = file_;
    // Cleared even when CloseHandle then fails, so the destructor does not close the same handle
    // value a second time.
    file_ = INVALID_HANDLE_VALUE;
    if (!::CloseHandle(file)) return fail_last_error();
    return {};
  }

 private:
  HANDLE file_;
};

}  // namespace

Result<std::unique_ptr<FileWriter>> create_file_writer(const std::filesystem::path& path) {
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail_last_error();
  auto writer = std::make_unique<Win32FileWriter>(file);
  return writer;
}

}  // namespace vesko::platform
