#include "install/search_tool.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/windows_command_line.h"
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

TEST(UvChild, TheSearchWheelIsAFileUrlWithForwardSlashesAndBlanksStayInOneArgument) {
  const std::string search = "vesko_search-0.1.0-py3-none-any.whl";
  const std::string plugin = "tarnwick-0.0.0.post12.dev0+69ca2f6-py3-none-any.whl";
  // Install folders written the Windows way; elsewhere a backslash is part of
  // a name, and the URL is the same.
  const struct {
    std::string root;
    std::string url;  // of the search wheel
  } cases[] = {
      {"C:\\Users\\user1\\AppData\\Local\\Programs\\vesko",
       "file:///C:/Users/user1/AppData/Local/Programs/vesko/wheels/" + search},
      {"C:\\Users\\user one\\vesko", "file:///C:/Users/user one/vesko/wheels/" + search},  // no %20
      {"D:\\50% off\\#x", "file:///D:/50% off/#x/wheels/" + search},                       // nothing encoded
  };
  for (const auto& c : cases) {
    const fs::path wheels = platform::path_from_text(c.root) / "wheels";
    const auto spec = uv_child(platform::path_from_text(c.root), wheels / search, wheels / plugin, Verbosity::Normal);
    ASSERT_EQ(spec.args.size(), 9u) << c.root;
    EXPECT_EQ(spec.args[6], "--with");
    EXPECT_EQ(spec.args[7], path_text(wheels / plugin)) << c.root;  // a path, passed as it is
    EXPECT_EQ(spec.args[8], "vesko-search[anthropic] @ " + c.url);
    // On the command line a blank keeps each of them one argument.
    const std::string line = quote_windows_command_line(path_text(spec.program), spec.args);
    EXPECT_TRUE(line.ends_with(" " + quote_windows_argument(spec.args[7]) + " \"vesko-search[anthropic] @ " + c.url +
                               "\""))
        << line;
  }
}

TEST(UvChild, UvKeepsItsToolsAndPythonInTheInstallFolder) {
  const fs::path root = platform::path_from_text("my install");
  const auto spec = uv_child(root, root / "wheels" / "a.whl", root / "wheels" / "b.whl", Verbosity::Normal);
  EXPECT_EQ(spec.program, root / "uv.exe");
  EXPECT_EQ(std::vector<std::string>(spec.args.begin(), spec.args.begin() + 6),
            (std::vector<std::string>{"tool", "install", "--force", "--reinstall", "--python", "3.13"}));
  const platform::EnvironmentList expected_env = {{"UV_TOOL_DIR", path_text(root / "python" / "tools")},
                                                  {"UV_TOOL_BIN_DIR", path_text(root / "bin")},
                                                  {"UV_PYTHON_INSTALL_DIR", path_text(root / "python" / "runtime")},
                                                  {"UV_PYTHON_PREFERENCE", "only-managed"},
                                                  {"UV_NO_MODIFY_PATH", "1"}};
  EXPECT_EQ(spec.env, expected_env);
  EXPECT_EQ(spec.out, platform::Stream::Inherit);
  EXPECT_EQ(uv_child(root, {}, {}, Verbosity::Quiet).out, platform::Stream::Null);
  EXPECT_EQ(uv_child(root, {}, {}, Verbosity::Quiet).err, platform::Stream::Null);
}

}  // namespace
}  // namespace vesko
