#include "base/setup_error.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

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

TEST(SetupError, NotesFollowTheWholeChainWhereverContextsAreAdded) {
  SetupError error = SetupError::msg("uv failed").note("vesko 0.1.0 is still installed").context("installing");
  EXPECT_EQ(error.render(), "installing: uv failed; vesko 0.1.0 is still installed");
  EXPECT_EQ(std::move(error).note("run it again").render(),
            "installing: uv failed; vesko 0.1.0 is still installed; run it again");
}

Result<std::unique_ptr<int>> boxed(int value, bool ok) {
  if (!ok) return fail("no box for " + std::to_string(value));
  return std::make_unique<int>(value);
}

Status checked(bool ok) {
  if (!ok) return fail("check failed");
  return {};
}

// Adds the boxed values, passing the first failure up unchanged; `reached`
// counts the steps that ran, so a failure is seen to stop the function.
Result<int> sum_of_boxes(bool first_ok, bool check_ok, bool second_ok, int& reached) {
  std::unique_ptr<int> first = VESKO_TRY(boxed(1, first_ok));  // a move-only value comes out whole
  ++reached;
  VESKO_TRY(checked(check_ok));
  ++reached;
  const int second = *VESKO_TRY(boxed(2, second_ok));
  ++reached;
  return *first + second;
}

TEST(SetupError, KeepsItsKindUnderContexts) {
  EXPECT_EQ(SetupError::msg("plain").kind(), ErrorKind::Other);
  SetupError error = SetupError::msg("not signed", ErrorKind::NotSigned).context("reading");
  EXPECT_EQ(error.kind(), ErrorKind::NotSigned);
  EXPECT_EQ(error.render(), "reading: not signed");
}

TEST(VeskoTry, YieldsTheValueOrReturnsTheFirstErrorUnchanged) {
  const struct {
    bool first_ok, check_ok, second_ok;
    int reached;
    const char* outcome;
  } cases[] = {
      {true, true, true, 3, "3"},
      {false, true, true, 0, "no box for 1"},
      {true, false, true, 1, "check failed"},
      {true, true, false, 2, "no box for 2"},
  };
  for (const auto& c : cases) {
    int reached = 0;
    const Result<int> sum = sum_of_boxes(c.first_ok, c.check_ok, c.second_ok, reached);
    EXPECT_EQ(sum ? std::to_string(*sum) : sum.error().render(), c.outcome);
    EXPECT_EQ(reached, c.reached) << c.outcome;
  }
}

}  // namespace
}  // namespace vesko
