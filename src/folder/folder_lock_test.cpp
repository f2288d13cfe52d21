#include "folder/folder_lock.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/path_text.h"
#include "test_support/temp_dir.h"

namespace vesko {
namespace {

using namespace std::chrono_literals;

// Another run, played by a thread: it takes the folder's lock and lets go
// after `hold_for`, or when it is destroyed.
class OtherRun {
 public:
  explicit OtherRun(const std::filesystem::path& root, std::chrono::milliseconds hold_for = 1h) {
    std::promise<bool> taken;
    auto has_it = taken.get_future();
    thread_ = std::thread([this, root, hold_for, taken = std::move(taken)]() mutable {
      auto lock = platform::try_lock_path(root);
      taken.set_value(lock && *lock);
      done_.get_future().wait_for(hold_for);
    });
    EXPECT_TRUE(has_it.get());
  }
  ~OtherRun() {
    done_.set_value();
    thread_.join();
  }

 private:
  std::promise<void> done_;
  std::thread thread_;
};

struct Outcome {
  std::string out;
  std::string error;  // empty when the lock was taken
};

Outcome lock_and_capture(const std::filesystem::path& root, Verbosity verbosity, std::chrono::milliseconds limit) {
  testing::internal::CaptureStdout();
  auto lock = lock_install_folder(root, verbosity, limit);
  Outcome outcome{testing::internal::GetCapturedStdout(), lock ? "" : lock.error().render()};
  return outcome;
}

TEST(FolderLock, AFreeFolderIsTakenAtOnceAndSilently) {
  test_support::TempDir temp;
  EXPECT_EQ(lock_and_capture(temp.path() / "vesko", Verbosity::Normal, 0ms).out, "");
}

TEST(FolderLock, WaitsOnceForTheOtherRunThenTakesTheFolder) {
  test_support::TempDir temp;
  const auto root = temp.path() / "vesko";
  OtherRun other(root, 400ms);
  const Outcome outcome = lock_and_capture(root, Verbosity::Normal, 60s);
  EXPECT_EQ(outcome.error, "");
  EXPECT_EQ(outcome.out, "waiting for another vesko-setup to finish with " + platform::path_text(root) + "\n");
}

TEST(FolderLock, GivesUpWithTheBusyLineWhenTheWaitRunsOut) {
  test_support::TempDir temp;
  const auto root = temp.path() / "vesko";
  const std::string text = platform::path_text(root);
  OtherRun other(root);
  for (const Verbosity verbosity : {Verbosity::Normal, Verbosity::Quiet}) {
    const Outcome outcome = lock_and_capture(root, verbosity, 300ms);
    EXPECT_EQ(outcome.error, "another vesko-setup is working on " + text + "; try again when it has finished");
    EXPECT_EQ(outcome.out,
              verbosity == Verbosity::Quiet ? "" : "waiting for another vesko-setup to finish with " + text + "\n");
  }
}

}  // namespace
}  // namespace vesko
