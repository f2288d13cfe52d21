#include "test_support/temp_dir.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/environment.h"
#include "platform/files.h"

namespace vesko::test_support {

TempDir::TempDir() {
  // Random, so that tests running at once (CTest starts one process per test)
  // never share a folder.
  std::random_device random;
  const std::string name = "vesko-test-" + std::to_string(random()) + std::to_string(random());
  path_ = platform::temp_directory().value() / name;
  const Status made = platform::create_directories(path_);
  EXPECT_TRUE(made.has_value()) << made.error().render();
}

TempDir::~TempDir() {
  // Best effort: a folder left behind in the temporary folder harms nothing.
  (void)platform::remove_tree(path_);
}

}  // namespace vesko::test_support
