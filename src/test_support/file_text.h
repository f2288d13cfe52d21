#pragma once
// For tests: a whole file written from text or read back as text.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace vesko::test_support {

inline void write_text(const std::filesystem::path& path, std::string_view text) {
  const Status written = platform::write_file_shared(path, std::span<const char>(text.data(), text.size()));
  ASSERT_TRUE(written.has_value()) << written.error().render();
}

// The contents, or the failure's text in angle brackets.
inline std::string read_text(const std::filesystem::path& path) {
  auto bytes = platform::read_file(path);
  if (!bytes) return "<" + bytes.error().render() + ">";
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace vesko::test_support
