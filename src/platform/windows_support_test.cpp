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

}  // namespace
}  // namespace vesko::platform
