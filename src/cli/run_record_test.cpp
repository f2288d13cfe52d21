#include "cli/run_record.h"

#include <gtest/gtest.h>

namespace vesko {
namespace {

TEST(RunHeader, NamesTheTimeTheRequestTheVersionAndTheFolderWithoutCredentials) {
  using namespace std::chrono;
  const system_clock::time_point when = sys_days{year{2026} / 12 / 8} + hours{5} + minutes{4} + seconds{3} +
                                        milliseconds{900};
  EXPECT_EQ(run_header(when, {"update", "--url", "https://alice:se cret@h.invalid/x.json"}, "0.1.0",
                       std::filesystem::path("vesko")),
            "2026-12-08T05:04:03Z vesko-setup 0.1.0: update --url https://***@h.invalid/x.json (folder vesko)");
  EXPECT_EQ(run_header(when, {}, "0.2.0", std::nullopt), "2026-12-08T05:04:03Z vesko-setup 0.2.0:");
}

}  // namespace
}  // namespace vesko
