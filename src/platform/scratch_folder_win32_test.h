#pragma once
// A fresh folder in the temporary folder for one test, removed afterwards.

#include <gtest/gtest.h>

#include <string>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/windows_support.h"

namespace vesko::platform {

class ScratchFolder {
 public:
  ScratchFolder() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = temp_directory().value() /
            (L"vesko-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + utf8_to_utf16(test->name()));
    (void)remove_tree(path_);
    EXPECT_TRUE(platform::create_directories(path_).has_value());
  }
  ~ScratchFolder() { (void)remove_tree(path_); }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::wstring& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline void write_text(const std::filesystem::path& path, std::string_view text) {
  ASSERT_TRUE(write_file_shared(path, std::span<const char>(text.data(), text.size())).has_value());
}

inline std::string read_text(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return "<" + bytes.error().render() + ">";
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace vesko::platform
