#include "platform/console.h"

#include <gtest/gtest.h>

#include "platform/windows_support.h"

namespace vesko::platform {
namespace {

// Puts one of our standard handles on a pipe for the test's length.
class RedirectedStream {
 public:
  explicit RedirectedStream(DWORD which) : which_(which), saved_(::GetStdHandle(which)) {
    HANDLE read = nullptr, write = nullptr;
    ::CreatePipe(&read, &write, nullptr, 1 << 16);
    read_.reset(read);
    write_.reset(write);
    ::SetStdHandle(which_, which_ == STD_INPUT_HANDLE ? read : write);
  }
  ~RedirectedStream() { ::SetStdHandle(which_, saved_); }
  HANDLE read_end() const { return read_.get(); }
  HANDLE write_end() const { return write_.get(); }
  void close_write_end() { write_.reset(); }
  std::string take() {
    close_write_end();
    std::string all;
    char buffer[256];
    DWORD got = 0;
    while (::ReadFile(read_.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) all.append(buffer, got);
    return all;
  }

 private:
  DWORD which_;
  HANDLE saved_;
  Handle read_, write_;
};

TEST(Console, RedirectedOutputIsTheUtf8BytesWithBareLineFeeds) {
  {
    RedirectedStream out(STD_OUTPUT_HANDLE);
    write_stdout("installing vesko 0.1.0 to C:\\J\xC3\xBCrgen\n");
    write_stdout("\nPress Enter to close.");
    flush_stdout();
    ::SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
    EXPECT_EQ(out.take(), "installing vesko 0.1.0 to C:\\J\xC3\xBCrgen\n\nPress Enter to close.");
  }
  RedirectedStream err(STD_ERROR_HANDLE);
  write_stderr("vesko-setup: boom\n");
  ::SetStdHandle(STD_ERROR_HANDLE, nullptr);
  EXPECT_EQ(err.take(), "vesko-setup: boom\n");
}

TEST(Console, ClosedOrMissingStreamsAreIgnored) {
  {
    RedirectedStream out(STD_OUTPUT_HANDLE);
    // Nobody reads any more: the write fails and nothing else happens.
    Handle reader(out.read_end());
    HANDLE read = nullptr, write = nullptr;
    ::CreatePipe(&read, &write, nullptr, 0);
    ::CloseHandle(read);
    ::SetStdHandle(STD_OUTPUT_HANDLE, write);
    write_stdout("into a broken pipe\n");
    ::CloseHandle(write);
    reader.release();
  }
  const HANDLE saved = ::GetStdHandle(STD_INPUT_HANDLE);
  ::SetStdHandle(STD_INPUT_HANDLE, nullptr);
  read_line_stdin();  // no input at all
  ::SetStdHandle(STD_INPUT_HANDLE, INVALID_HANDLE_VALUE);
  read_line_stdin();
  ::SetStdHandle(STD_INPUT_HANDLE, saved);
}

TEST(Console, ReadsOneLineAndLeavesTheRest) {
  RedirectedStream in(STD_INPUT_HANDLE);
  DWORD written = 0;
  ::WriteFile(in.write_end(), "first line\r\nrest", 16, &written, nullptr);
  in.close_write_end();
  read_line_stdin();
  char buffer[16];
  DWORD got = 0;
  ASSERT_TRUE(::ReadFile(in.read_end(), buffer, sizeof buffer, &got, nullptr));
  EXPECT_EQ(std::string(buffer, got), "rest");
  read_line_stdin();  // at the end of input: returns at once
}

}  // namespace
}  // namespace vesko::platform
