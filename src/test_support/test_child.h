#pragma once
// For the process tests: the child program built beside the unit tests
// (tests/doubles/child.cpp), which does the one small job its first argument
// names.

#include <string>
#include <utility>
#include <vector>

#include "platform/environment.h"
#include "platform/process.h"

namespace vesko::test_support {

inline platform::ChildSpec test_child(std::vector<std::string> args) {
  platform::ChildSpec spec;
  spec.program = platform::own_executable().value().parent_path() / VESKO_TEST_CHILD_NAME;
  spec.args = std::move(args);
  return spec;
}

}  // namespace vesko::test_support
