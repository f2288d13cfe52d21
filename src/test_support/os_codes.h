#pragma once
// For the platform layer's contract tests: the code each system reports for
// the same failure, so that one table of cases runs on both, and the check
// of how such an error renders.

#include <gtest/gtest.h>

#include <string>

#include "base/setup_error.h"

namespace vesko::test_support {

struct OsCodes {
  int file_not_found;         // a missing file opened, removed or resolved
  int path_not_found;         // a file in a missing folder
  int file_in_the_way;        // a folder made where a file is
  int folder_opened_as_file;  // a folder opened for writing as a file
  int reader_gone;            // a write into a pipe whose reader has ended
  int file_exists;            // a new file made where something is
};

const OsCodes& os_codes();

// The system's code and its own words, rendered as "{text} (os error {code})"
// without the line break some systems end their texts with.
inline void expect_os_error(const SetupError& error, int code) {
  EXPECT_EQ(error.os_code(), code) << error.render();
  const std::string suffix = " (os error " + std::to_string(code) + ")";
  const std::string rendered = error.render();
  ASSERT_GT(rendered.size(), suffix.size());
  EXPECT_TRUE(rendered.ends_with(suffix)) << rendered;
  const char before = rendered[rendered.size() - suffix.size() - 1];
  EXPECT_FALSE(before == '\n' || before == '\r' || before == ' ') << rendered;
}

}  // namespace vesko::test_support
