#include "install/release_contents.h"

#include <gtest/gtest.h>

#include "folder/layout.h"

namespace vesko {
namespace {

TEST(ReleaseContents, WheelFileNamesFollowTheNamingConvention) {
  for (const char* good : {"vesko_search-0.1.0-py3-none-any.whl", "tarnwick-0.0.0.post12.dev0+69ca2f6-py3-none-any.whl",
                           "tarnwick-1!2.0-1-py3-none-any.whl", "vesko_search-0.1.0-12abc-cp313-cp313-win_amd64.whl",
                           "vesko_search-0.1.0-py2.py3-none-any.whl"})
    EXPECT_TRUE(is_wheel_file_name(good)) << good;
  for (const char* bad : {"vesko_search-.whl", "vesko_search-0.1.0.whl", "vesko_search-0.1.0-py3-none.whl",
                          "vesko_search-0.1.0-x-py3-none-any.whl",  // a build tag starts with a digit
                          "vesko_search-0.1.0-1-2-py3-none-any.whl", "vesko_search-0.1.0--py3-none-any.whl",
                          "vesko_search-0.1.0-py3-none-any.WHL", "vesko_search-0.1 0-py3-none-any.whl",
                          "vesko_search-0.1.0-py3+x-none-any.whl"})
    EXPECT_FALSE(is_wheel_file_name(bad)) << bad;
}

TEST(ReleaseContents, AReleaseMustCarryTheSixEntries) {
  const std::vector<std::string> complete = {"vesko-desk.exe",
                                             "vesko.exe",
                                             "vesko.ico",
                                             "uv.exe",
                                             "wheels/vesko_search-0.1.0-py3-none-any.whl",
                                             "wheels/tarnwick-0.0.0.post12.dev0+69ca2f6-py3-none-any.whl"};
  EXPECT_TRUE(check_release_entries(complete));
  auto with = complete;
  with.push_back("lib/extra.bin");
  with.push_back("vesko.exe");  // a name twice: the last record wins, as when moving
  EXPECT_TRUE(check_release_entries(with));
  // Several wheels of one package: the greatest name in byte order wins
  // (the pre-release 0.1.0a1 over 0.1.0: not by version).
  for (const auto& [extra, chosen] : std::vector<std::pair<std::string, std::string>>{
           {"wheels/vesko_search-0.2.0-py3-none-any.whl", "wheels/vesko_search-0.2.0-py3-none-any.whl"},
           {"wheels/vesko_search-0.0.10-py3-none-any.whl", "wheels/vesko_search-0.1.0-py3-none-any.whl"},
           {"wheels/vesko_search-0.1.0a1-py3-none-any.whl", "wheels/vesko_search-0.1.0a1-py3-none-any.whl"},
           {"wheels/vesko_search-0.0.1-py3-none-any.WHL", "wheels/vesko_search-0.1.0-py3-none-any.whl"}}) {
    auto names = complete;
    names.push_back(extra);
    EXPECT_TRUE(check_release_entries(names)) << extra;
    EXPECT_EQ(chosen_wheel(names, SEARCH_WHEEL_PREFIX), chosen) << extra;
  }

  const auto without = [&](size_t index) {
    auto names = complete;
    names.erase(names.begin() + static_cast<std::ptrdiff_t>(index));
    return names;
  };
  const auto plus = [&](std::string name) {
    auto names = complete;
    names.push_back(std::move(name));
    return names;
  };
  const struct {
    std::vector<std::string> names;
    const char* error;
  } cases[] = {
      {without(0), "the installer carries no vesko-desk.exe"},
      {without(1), "the installer carries no vesko.exe"},
      {without(2), "the installer carries no vesko.ico"},
      {without(3), "the installer carries no uv.exe"},
      {without(4), "the installer carries no vesko_search- wheel"},
      {without(5), "the installer carries no tarnwick- wheel"},
      // Of several, the greatest name is the one uv gets, and so the one judged.
      {plus("wheels/vesko_search-0.1.0.whl"),
       "the installer carries a wheel with an invalid name: wheels/vesko_search-0.1.0.whl"},
      {[&] {
         auto names = without(4);
         names.push_back("wheels/vesko_search-0.1.0.whl");
         return names;
       }(),
       "the installer carries a wheel with an invalid name: wheels/vesko_search-0.1.0.whl"},
      // Only the wheels folder itself counts.
      {[&] {
         auto names = without(5);
         names.push_back("wheels/sub/tarnwick-1-py3-none-any.whl");
         names.push_back("tarnwick-1-py3-none-any.whl");
         return names;
       }(),
       "the installer carries no tarnwick- wheel"},
  };
  for (const auto& c : cases) {
    auto checked = check_release_entries(c.names);
    ASSERT_FALSE(checked) << c.error;
    EXPECT_EQ(checked.error().render(), c.error);
  }
}

}  // namespace
}  // namespace vesko
