#pragma once
// For tests: whether another holder could take a path's lock right now.

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "platform/path_lock.h"

namespace vesko::test_support {

// Asked from another thread: a lock this thread holds counts as taken (a
// Windows mutex is reentrant for its own thread).
inline bool free_for_another(const std::filesystem::path& path) {
  return std::async(std::launch::async,
                    [&] {
                      auto lock = platform::try_lock_path(path);
                      EXPECT_TRUE(lock) << lock.error().render();
                      return lock && lock->has_value();
                    })
      .get();
}

}  // namespace vesko::test_support
