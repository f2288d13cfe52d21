#pragma once
// For tests: a result as its error line's text, so that one comparison shows
// the whole failure, or "<success>" where none was expected.

#include <string>

#include "base/setup_error.h"

namespace vesko::test_support {

template <class T>
std::string error_of(const Result<T>& result) {
  return result ? "<success>" : result.error().render();
}

}  // namespace vesko::test_support
