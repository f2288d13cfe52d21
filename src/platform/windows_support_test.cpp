#include "platform/windows_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "test_support/error_text.h"

namespace vesko::platform {
namespace {

// Tables of entry points as the platform files keep them, each counting how
// often it was filled.
struct Kernel32 {
  static constexpr const wchar_t* DLL = L"kernel32.dll";
  static inline std::atomic<int> resolved{0};
  decltype(&::GetTickCount64) GetTickCount64 = nullptr;
  bool resolve(HMODULE dll) {
    ++resolved;
    std::this_thread::yield();  // a wider window for a second loader, were there one
    return resolve_export(dll, GetTickCount64, "GetTickCount64");
  }
};
struct MissingDll {
  static constexpr const wchar_t* DLL = L"vesko-no-such-library.dll";
  bool resolve(HMODULE) { return true; }
};
struct MissingExport {
  static constexpr const wchar_t* DLL = L"kernel32.dll";
  static inline std::atomic<int> resolved{0};
  void (*Nothing)() = nullptr;
  bool resolve(HMODULE dll) {
    ++resolved;
    return resolve_export(dll, Nothing, "VeskoNoSuchExport");
  }
};

TEST(System32Api, IsLoadedOnceForAllThreadsThatAskAtOnce) {
  std::vector<const Kernel32*> seen(16);
  {
    std::vector<std::jthread> threads;
    for (auto& table : seen) {
      threads.emplace_back([&table] {
        auto api = system32_api<Kernel32>();
        table = api ? *api : nullptr;
      });
    }
  }
  ASSERT_NE(seen[0], nullptr);
  for (const Kernel32* table : seen) EXPECT_EQ(table, seen[0]);
  EXPECT_EQ(Kernel32::resolved, 1);
  EXPECT_GT(seen[0]->GetTickCount64(), 0u);
}

TEST(System32Api, AFailureNamesTheDllAndStays) {
  const std::string not_found = test_support::error_of(system32_api<MissingDll>());
  EXPECT_TRUE(not_found.starts_with("loading vesko-no-such-library.dll: ")) << not_found;
  EXPECT_TRUE(not_found.ends_with("(os error 126)")) << not_found;  // ERROR_MOD_NOT_FOUND

  for (int i = 0; i < 2; ++i) {
    const std::string no_export = test_support::error_of(system32_api<MissingExport>());
    EXPECT_TRUE(no_export.starts_with("loading kernel32.dll: ")) << no_export;
    EXPECT_TRUE(no_export.ends_with("(os error 127)")) << no_export;  // ERROR_PROC_NOT_FOUND
  }
  EXPECT_EQ(MissingExport::resolved, 1);
}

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

}  // namespace
}  // namespace vesko::platform
