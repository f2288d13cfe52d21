#include "cli/out_of_memory.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <new>
#include <vector>

namespace vesko {
namespace {

// AddressSanitizer's allocator reports a failed allocation itself and never
// calls the new handler: only builds without it can show the line.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

// An allocation no machine can give; the pointer is used so it is not elided.
void allocate_too_much() {
  std::vector<std::byte> huge;
  huge.resize(std::size_t{1} << 60);
  huge[12345] = std::byte{1};
  std::abort();  // never reached: the vector could not have been allocated
}

TEST(OutOfMemoryDeathTest, EndsWithTheErrorLineAndStatusOne) {
  if (SANITIZED) GTEST_SKIP() << "the sanitizer's allocator aborts before any new handler runs";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        end_on_out_of_memory(false);
        allocate_too_much();
      },
      ::testing::ExitedWithCode(1), "^vesko-setup: out of memory\n$");
}

}  // namespace
}  // namespace vesko
