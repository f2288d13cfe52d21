#include "base/owned_handle.h"

#include <gtest/gtest.h>

#include <vector>

namespace vesko {
namespace {

// A handle kind whose closes are counted, with -1 for none as well as null.
struct Counted {
  static inline std::vector<int> closed;
  using Value = int*;
  static bool is_none(int* value) { return value == reinterpret_cast<int*>(-1); }
  static bool close(int* value) {
    closed.push_back(*value);
    return *value != 0;
  }
};

TEST(OwnedHandle, ClosesWhatItOwnsOnceAndNothingElse) {
  Counted::closed.clear();
  int one = 1, two = 2, zero = 0;
  {
    OwnedHandle<Counted> none;
    OwnedHandle<Counted> invalid(reinterpret_cast<int*>(-1));
    EXPECT_FALSE(none.valid());
    EXPECT_FALSE(invalid.valid());
    EXPECT_TRUE(invalid.close());  // nothing to close is no failure

    OwnedHandle<Counted> first(&one);
    OwnedHandle<Counted> moved(std::move(first));
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(moved.get(), &one);

    *moved.out() = &two;  // the held one is closed before a new one is written
    EXPECT_EQ(Counted::closed, std::vector<int>{1});

    OwnedHandle<Counted> failing(&zero);
    EXPECT_FALSE(failing.close());
    EXPECT_FALSE(failing.valid());

    OwnedHandle<Counted> kept(&one);
    EXPECT_EQ(kept.release(), &one);
  }
  EXPECT_EQ(Counted::closed, (std::vector<int>{1, 0, 2}));
}

// A descriptor-like kind: 0 is a real handle, -1 is none and the empty value.
struct CountedDescriptor {
  static inline std::vector<int> closed;
  using Value = int;
  static constexpr int EMPTY = -1;
  static bool is_none(int value) { return value < 0; }
  static bool close(int value) {
    closed.push_back(value);
    return true;
  }
};

TEST(OwnedHandle, TakesZeroForARealHandleWhereTheTraitsNameAnotherEmptyValue) {
  CountedDescriptor::closed.clear();
  {
    OwnedHandle<CountedDescriptor> none;
    EXPECT_FALSE(none.valid());
    EXPECT_EQ(none.get(), -1);
    OwnedHandle<CountedDescriptor> zero(0);
    EXPECT_TRUE(zero.valid());
    OwnedHandle<CountedDescriptor> moved(std::move(zero));
    EXPECT_EQ(zero.get(), -1);
  }
  EXPECT_EQ(CountedDescriptor::closed, std::vector<int>{0});
}

}  // namespace
}  // namespace vesko
