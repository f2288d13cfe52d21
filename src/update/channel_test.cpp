#include "update/channel.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/path_text.h"
#include "test_support/error_text.h"
#include "test_support/parsed_url.h"
#include "test_support/scoped_env.h"
#include "test_support/temp_dir.h"

namespace vesko {
namespace {

void write(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(ReadInstalledVersion, TrimsTheFileAndFallsBackToZero) {
  test_support::TempDir dir;
  const InstallLayout layout(dir.path());
  EXPECT_EQ(read_installed_version(layout), "0");  // no file
  write(layout.version_file(), "  0.1.0\r\n");
  EXPECT_EQ(read_installed_version(layout), "0.1.0");
  write(layout.version_file(),
        "\xe2\x80\x83"
        "0.2.0\xc2\xa0");  // em space, no-break space
  EXPECT_EQ(read_installed_version(layout), "0.2.0");
  write(layout.version_file(), " \n ");
  EXPECT_EQ(read_installed_version(layout), "");
  write(layout.version_file(), "0.1.0\xff");
  EXPECT_EQ(read_installed_version(layout), "0");  // not UTF-8
  EXPECT_EQ(read_installed_version(InstallLayout(dir.path() / "missing")), "0");
}

class ResolveUpdateChannel : public ::testing::Test {
 protected:
  test_support::TempDir dir;
  InstallLayout layout{dir.path()};
  test_support::ScopedEnv no_env{"VESKO_UPDATE_URL", std::nullopt};
  static constexpr std::string_view BUILT_IN = "https://downloads.vesko.invalid/download/vesko/latest.json";

  std::string resolve(const UpdateOptions& options = {}) {
    auto url = resolve_update_channel(options, layout, BUILT_IN);
    EXPECT_TRUE(url) << url.error().render();
    return url.value_or("<failed>");
  }
};

TEST_F(ResolveUpdateChannel, OptionComesFirstEvenWhenEmpty) {
  test_support::ScopedEnv env("VESKO_UPDATE_URL", "https://env.vesko.invalid/latest.json");
  write(layout.update_config(), R"({"url": "https://file.vesko.invalid/latest.json"})");
  EXPECT_EQ(resolve({.check = false, .url = "https://option.vesko.invalid/x"}), "https://option.vesko.invalid/x");
  EXPECT_EQ(resolve({.check = false, .url = ""}), "");
}

TEST_F(ResolveUpdateChannel, EnvironmentBeforeFileAndEmptyCountsAsUnset) {
  write(layout.update_config(), R"({"url": "https://file.vesko.invalid/latest.json"})");
  {
    test_support::ScopedEnv env("VESKO_UPDATE_URL", " https://env.vesko.invalid/latest.json");
    EXPECT_EQ(resolve(), " https://env.vesko.invalid/latest.json");  // used unchanged
  }
  test_support::ScopedEnv env("VESKO_UPDATE_URL", "");
  EXPECT_EQ(resolve(), "https://file.vesko.invalid/latest.json");
}

TEST_F(ResolveUpdateChannel, UpdateJsonNamesTheChannelOnlyWhenUsable) {
  const struct {
    std::string file;
    std::string url;
  } cases[] = {
      {R"({"url": "https://file.vesko.invalid/latest.json", "other": [1, {}]})",
       "https://file.vesko.invalid/latest.json"},
      {" \t\r\n{\"url\": \"\"}\r\n", ""},
      {R"({"url": 5})", std::string(BUILT_IN)},
      {R"({"url": null})", std::string(BUILT_IN)},
      {R"({"other": "https://file.vesko.invalid/"})", std::string(BUILT_IN)},
      {R"(["https://file.vesko.invalid/"])", std::string(BUILT_IN)},
      {R"("https://file.vesko.invalid/")", std::string(BUILT_IN)},
      {"\xef\xbb\xbf{\"url\": \"https://file.vesko.invalid/\"}", std::string(BUILT_IN)},
      {R"({"url": "https://file.vesko.invalid/"} x)", std::string(BUILT_IN)},
      {R"({"url": "https://file.vesko.invalid/"}{})", std::string(BUILT_IN)},
      {"{\"url\": \"https://file.vesko.invalid/\"}\f", std::string(BUILT_IN)},
      {"{\"url\": \"https://file.vesko.invalid/\", \"x\": \"\xff\"}", std::string(BUILT_IN)},
      {R"({"url": "https://file.vesko.invalid/")", std::string(BUILT_IN)},
      {"", std::string(BUILT_IN)},
  };
  for (const auto& c : cases) {
    write(layout.update_config(), c.file);
    EXPECT_EQ(resolve(), c.url) << c.file;
  }
  std::filesystem::remove(layout.update_config());
  std::filesystem::create_directory(layout.update_config());  // unreadable as a file
  EXPECT_EQ(resolve(), BUILT_IN);
}

TEST_F(ResolveUpdateChannel, BuildWithoutChannelSaysWhereToPutOne) {
  auto url = resolve_update_channel({}, layout, "");
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error().render(),
            "no update channel is set: put {\"url\": \"https://\xe2\x80\xa6/vesko/latest.json\"} in " +
                platform::path_text(layout.update_config()) + " or set VESKO_UPDATE_URL");
}

// Every request an update's client makes is held to the update URL rule
// before anything is sent: a range or a block map as much as the manifest.
TEST(NewUpdateClient, RefusesAUrlTheRuleRefusesBeforeAskingForIt) {
  auto client = new_update_client(std::chrono::seconds(10));
  ASSERT_TRUE(client) << client.error().render();
  const auto plain = test_support::url_of("http://downloads.vesko.invalid/setup.exe.blocks");
  EXPECT_EQ(test_support::error_of((*client)->get(plain, BodyLimit::WholeExchange)),
            "http://downloads.vesko.invalid/setup.exe.blocks: refusing to ask for it (only https is allowed)");
  const auto with_user = test_support::url_of("https://u:p@downloads.vesko.invalid/setup.exe");
  EXPECT_EQ(test_support::error_of((*client)->get_range(with_user, BodyLimit::Progress, 0, 9)),
            "https://***@downloads.vesko.invalid/setup.exe: refusing to ask for it (user info is not allowed)");
}

}  // namespace
}  // namespace vesko
