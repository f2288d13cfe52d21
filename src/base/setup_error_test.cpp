#include "base/setup_error.h"

#include <gtest/gtest.h>

namespace vesko {
namespace {

TEST(SetupError, RendersContextsOutermostFirstOverTheOsError) {
  SetupError error = SetupError::from_cause(OsError{5, "Access is denied."})
                         .context("clearing the old wheels")
                         .context("installing");
  EXPECT_EQ(error.render(), "installing: clearing the old wheels: Access is denied. (os error 5)");
  EXPECT_EQ(error.os_code(), 5);
}

TEST(SetupError, PlainMessageRendersAsItself) {
  EXPECT_EQ(SetupError::msg("LOCALAPPDATA is not set").render(), "LOCALAPPDATA is not set");
  EXPECT_EQ(SetupError::from_cause("failed to fill whole buffer").render(), "failed to fill whole buffer");
  EXPECT_EQ(SetupError::msg("x").os_code(), std::nullopt);
}

}  // namespace
}  // namespace vesko
