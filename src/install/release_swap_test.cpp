#include "install/release_swap.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "test_support/temp_dir.h"

namespace vesko {
namespace {

TEST(ReleaseSwap, TheInstalledVersionIsVersionsTextWhenItIsOne) {
  test_support::TempDir dir;
  const InstallLayout layout(dir.path());
  EXPECT_EQ(installed_version(layout), std::nullopt);
  for (const auto& [text, version] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"0.1.0", "0.1.0"}, {"", std::nullopt}, {"0.1.0\n", std::nullopt}, {std::string(65, '1'), std::nullopt}}) {
    ASSERT_TRUE(platform::write_file_shared(layout.version_file(), text));
    EXPECT_EQ(installed_version(layout), version) << text;
  }
}

}  // namespace
}  // namespace vesko
