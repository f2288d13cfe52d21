#include "update/download_file.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "test_support/temp_dir.h"

namespace vesko {
namespace {

// Other updates running now, played by a thread that holds the claims on the
// given names until it is destroyed. (A Windows mutex belongs to the thread
// that took it and is let go when that thread ends.)
class OtherUpdates {
 public:
  OtherUpdates(const std::filesystem::path& folder, std::vector<std::string> names) {
    std::promise<void> taken;
    auto has_them = taken.get_future();
    thread_ = std::thread([&folder, names, taken = std::move(taken), this]() mutable {
      std::vector<platform::PathLock> held;
      for (const auto& name : names) held.push_back(std::move(platform::try_lock_path(folder / name).value().value()));
      taken.set_value();
      done_.get_future().wait();
    });
    has_them.wait();
  }
  ~OtherUpdates() {
    done_.set_value();
    thread_.join();
  }

 private:
  std::promise<void> done_;
  std::thread thread_;
};

std::string exe(int n) { return n == 1 ? "vesko-setup-0.2.0.exe" : "vesko-setup-0.2.0-" + std::to_string(n) + ".exe"; }

TEST(DownloadFile, TheReleaseNameOrTheFirstNameNoOtherUpdateHolds) {
  const struct {
    std::vector<int> held;
    int expected;
  } cases[] = {{{}, 1},     {{2}, 1},    {{1}, 2},
               {{1, 2}, 3}, {{1, 3}, 2}, {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 16}};
  for (const auto& c : cases) {
    test_support::TempDir temp;
    std::vector<std::string> names;
    for (int n : c.held) names.push_back(exe(n));
    OtherUpdates others(temp.path(), names);
    auto download = claim_download_file(temp.path(), "0.2.0");
    ASSERT_TRUE(download) << download.error().render();
    EXPECT_EQ(download->path, temp.path() / exe(c.expected)) << c.held.size() << " held";
  }
}

TEST(DownloadFile, TooManyUpdatesOfOneReleaseAtOnce) {
  test_support::TempDir temp;
  std::vector<std::string> names;
  for (int n = 1; n <= 16; ++n) names.push_back(exe(n));
  OtherUpdates others(temp.path(), names);
  const auto one_more = claim_download_file(temp.path(), "0.2.0");
  ASSERT_FALSE(one_more);
  EXPECT_EQ(one_more.error().render(), "other updates are downloading vesko 0.2.0; try again when they have finished");
}

TEST(CheckVersionForFileName, RefusesSeparatorsAndControlCharacters) {
  for (const std::string version : {"0.2.0", "0.2.0-rc1", "1.0 beta", "\u00e9t\u00e9", "\u00a0", ""}) {
    EXPECT_TRUE(check_version_for_file_name(version)) << version;
  }
  const struct {
    std::string version;
    std::string shown;
  } cases[] = {
      {"1.0/x", "1.0/x"},
      {"..\\x", "..\\x"},
      {"c:x", "c:x"},
      {std::string("0.2.0\0 install", 14), "0.2.0\\u0000 install"},
      {"0.2\t0", "0.2\\u00090"},
      {"0.2.0\r\n", "0.2.0\\u000D\\u000A"},
      {"\x1b[31m0.2.0", "\\u001B[31m0.2.0"},
      {"0.2.0\x7f", "0.2.0\\u007F"},
      {"0.2.0\u0085", "0.2.0\\u0085"},  // NEXT LINE, a C1 control
      {"0.2.0\u009b", "0.2.0\\u009B"},
  };
  for (const auto& c : cases) {
    auto checked = check_version_for_file_name(c.version);
    ASSERT_FALSE(checked) << c.shown;
    EXPECT_EQ(checked.error().render(), "the release version " + c.shown + " cannot be part of a file name");
  }
}

}  // namespace
}  // namespace vesko
