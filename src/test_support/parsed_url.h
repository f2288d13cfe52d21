#pragma once
// A URL a test writes out, parsed; a text that does not parse fails the test.

#include <gtest/gtest.h>

#include <string_view>

#include "base/url.h"

namespace vesko::test_support {

inline Url url_of(std::string_view text) {
  auto url = Url::parse(text);
  EXPECT_TRUE(url) << text;
  return url.value_or(Url{});
}

}  // namespace vesko::test_support
