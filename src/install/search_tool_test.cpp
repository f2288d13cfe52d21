#include "install/search_tool.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/path_text.h"
#include "test_support/temp_dir.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;
using platform::path_text;

void touch(const fs::path& path) { ASSERT_TRUE(platform::write_file_shared(path, std::string_view())); }

TEST(FindWheel, GreatestMatchingNameWinsBytewise) {
  struct Case {
    std::vector<std::string> files;
    std::string expected;  // empty: no match
  } cases[] = {
      {{"vesko_search-0.1.0-py3-none-any.whl", "vesko_search-0.2.0-py3-none-any.whl"},
       "vesko_search-0.2.0-py3-none-any.whl"},
      {{"vesko_search-0.9.0.whl", "vesko_search-0.10.0.whl"}, "vesko_search-0.9.0.whl"},  // not version-aware
      {{"vesko_search-0.1.0.WHL"}, ""},                                                   // case matters
      {{"Vesko_search-0.1.0.whl"}, ""},
      {{"vesko_search-.whl"}, "vesko_search-.whl"},
      {{"tarnwick-1.whl", "vesko_search.whl"}, ""},
  };
  for (const Case& c : cases) {
    test_support::TempDir dir;
    ASSERT_TRUE(platform::create_directories(dir.path() / "wheels"));
    for (const auto& f : c.files) touch(dir.path() / "wheels" / f);
    auto found = find_wheel(dir.path(), SEARCH_WHEEL_PREFIX);
    if (c.expected.empty()) {
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error().render(), "the installer carries no vesko_search- wheel");
    } else {
      ASSERT_TRUE(found) << found.error().render();
      EXPECT_EQ(path_text(found->filename()), c.expected);
      EXPECT_EQ(found->parent_path(), dir.path() / "wheels");
    }
  }
}

TEST(FindWheel, MissingWheelsFolderIsTheSystemErrorAlone) {
  test_support::TempDir dir;
  auto found = find_wheel(dir.path(), PLUGIN_WHEEL_PREFIX);
  ASSERT_FALSE(found);
  EXPECT_TRUE(found.error().os_code().has_value()) << found.error().render();
  EXPECT_EQ(found.error().render().find("wheel"), std::string::npos);
}

TEST(UvChild, NineArgumentsFiveSettingsAndAFileUrlWithForwardSlashes) {
  const fs::path root = platform::path_from_text("my install");
  const fs::path wheels = root / "wheels";
  auto spec = uv_child(root, wheels / "vesko_search-0.1.0-py3-none-any.whl",
                       wheels / "tarnwick-0.0.0.post12.dev0+69ca2f6-py3-none-any.whl", Verbosity::Normal);
  const std::string sep(1, static_cast<char>(fs::path::preferred_separator));
  EXPECT_EQ(spec.program, root / "uv.exe");
  const std::vector<std::string> expected_args = {
      "tool",
      "install",
      "--force",
      "--reinstall",
      "--python",
      "3.13",
      "--with",
      "my install" + sep + "wheels" + sep + "tarnwick-0.0.0.post12.dev0+69ca2f6-py3-none-any.whl",
      "vesko-search[anthropic] @ file:///my install/wheels/vesko_search-0.1.0-py3-none-any.whl"};
  EXPECT_EQ(spec.args, expected_args);
  const platform::EnvironmentList expected_env = {
      {"UV_TOOL_DIR", "my install" + sep + "python" + sep + "tools"},
      {"UV_TOOL_BIN_DIR", "my install" + sep + "bin"},
      {"UV_PYTHON_INSTALL_DIR", "my install" + sep + "python" + sep + "runtime"},
      {"UV_PYTHON_PREFERENCE", "only-managed"},
      {"UV_NO_MODIFY_PATH", "1"}};
  EXPECT_EQ(spec.env, expected_env);
  EXPECT_EQ(spec.out, platform::Stream::Inherit);
  EXPECT_EQ(uv_child(root, {}, {}, Verbosity::Quiet).out, platform::Stream::Null);
  EXPECT_EQ(uv_child(root, {}, {}, Verbosity::Quiet).err, platform::Stream::Null);
}

}  // namespace
}  // namespace vesko
