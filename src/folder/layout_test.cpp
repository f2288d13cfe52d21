#include "folder/layout.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/path_text.h"
#include "test_support/scoped_env.h"
#include "test_support/temp_dir.h"

namespace vesko {
namespace {

using platform::path_text;

constexpr char kSep = static_cast<char>(std::filesystem::path::preferred_separator);

std::string joined(std::initializer_list<std::string> pieces) {
  std::string out;
  for (const auto& p : pieces) {
    if (!out.empty()) out += kSep;
    out += p;
  }
  return out;
}

TEST(DefaultInstallDir, JoinsProgramsAndVeskoWithOneSeparator) {
  const test_support::TempDir local;  // a full path on every system
  const std::string base = path_text(local.path());
  for (const std::string& value : {base, base + kSep}) {
    test_support::ScopedEnv env("LOCALAPPDATA", value);
    auto dir = default_install_dir();
    ASSERT_TRUE(dir);
    EXPECT_EQ(path_text(*dir), base + kSep + "Programs" + kSep + "vesko") << value;
  }
}

// A default folder is always a full path: an empty or relative value would
// make it depend on the current folder.
TEST(DefaultInstallDir, AbsentEmptyOrRelativeValueFails) {
  const std::string relative = joined({"AppData", "Local"});
  const struct {
    std::optional<std::string> value;
    std::string error;
  } cases[] = {
      {std::nullopt, "LOCALAPPDATA is not set"},
      {"", "LOCALAPPDATA is empty; set it to your local application data folder, or choose one with --dest"},
      {relative, "LOCALAPPDATA is not a full path (" + relative +
                     "); set it to your local application data folder, or choose one with --dest"},
  };
  for (const auto& c : cases) {
    test_support::ScopedEnv env("LOCALAPPDATA", c.value);
    auto dir = default_install_dir();
    ASSERT_FALSE(dir) << c.error;
    EXPECT_EQ(dir.error().render(), c.error);
  }
}

TEST(InstallLayout, NamesInsideTheStagingFolderAreKnownAsWindowsReadsThem) {
  const struct {
    const char* name;
    bool inside;
  } cases[] = {
      {".staging", true},      {".staging/0", true},      {".STAGING/a/b", true}, {".staging. . /x", true},
      {"a/.staging/x", false}, {".staging-old/x", false}, {"staging/x", false},   {"..staging/x", false},
      {".stagin/x", false},    {"x.staging", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_in_staging_folder(c.name), c.inside) << c.name;
}

TEST(InstallLayout, KeepsARelativeRootRelative) {
  InstallLayout layout(platform::path_from_text("portable"));
  EXPECT_EQ(path_text(layout.setup_exe()), joined({"portable", "vesko-setup.exe"}));
  EXPECT_EQ(path_text(layout.python_tools_dir()), joined({"portable", "python", "tools"}));
  EXPECT_TRUE(layout.wheels_dir().is_relative());
}

// A --dest folder is registered on Path and in shortcuts: relative, it would
// name a different folder from every other current folder.
TEST(AbsoluteInstallDir, NamesTheFolderFromTheCurrentOneWithoutATrailingSeparator) {
  test_support::TempDir dir;
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const std::string expected = path_text(std::filesystem::current_path() / "rel");
  for (const std::string& typed :
       {std::string("rel"), std::string("rel") + kSep, std::string("rel") + kSep + kSep, expected, expected + kSep}) {
    SCOPED_TRACE(typed);
    auto root = absolute_install_dir(platform::path_from_text(typed));
    ASSERT_TRUE(root) << root.error().render();
    EXPECT_EQ(path_text(*root), expected);
  }
  std::filesystem::current_path(previous);
}

// A folder is refused where its deepest file would pass what Windows programs
// take, counted in UTF-16 units: a non-ASCII letter is one, a character past
// U+FFFF two, however many bytes its UTF-8 takes.
TEST(PathLength, AFolderWhoseDeepestFilesPassTheLimitIsRefusedWithTheLength) {
  const size_t longest_root = LONGEST_USABLE_PATH - 1 - DEEPEST_NAME_LENGTH;
  const struct {
    std::string tail;  // after a leading separator and filler to the length below
    size_t units;      // the root's length in UTF-16 units
  } cases[] = {
      {"", longest_root},
      {"", longest_root + 1},
      {"\xc3\xa9", longest_root},              // é: two bytes, one unit
      {"\xf0\x9f\x94\x8d", longest_root},      // U+1F50D: four bytes, two units
      {"\xf0\x9f\x94\x8d", longest_root + 1},  // the same, one unit over
      {"", 2000},
  };
  for (const auto& c : cases) {
    const size_t tail_units = c.tail.empty() ? 0 : (static_cast<unsigned char>(c.tail[0]) >= 0xF0 ? 2 : 1);
    const std::string text = std::string(1, kSep) + std::string(c.units - 1 - tail_units, 'd') + c.tail;
    SCOPED_TRACE(c.units);
    const Status checked = check_path_length(platform::path_from_text(text));
    if (c.units <= longest_root) {
      EXPECT_TRUE(checked) << checked.error().render();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().render(),
                "the install folder's path is too long: files in it would have paths of up to " +
                    std::to_string(c.units + 1 + DEEPEST_NAME_LENGTH) +
                    " characters, and Windows programs take at most 259; choose a folder "
                    "with a path of at most " +
                    std::to_string(longest_root) + " characters");
    }
  }
}

TEST(OldInstallerCopies, AreTheExactNamesAnInstallGivesThem) {
  for (const char* name : {"vesko-setup.exe.old", "vesko-setup.exe.old-2", "vesko-setup.exe.old-100"})
    EXPECT_TRUE(is_old_installer_copy_name(name)) << name;
  for (const char* name : {"vesko-setup.exe.older", "vesko-setup.exe.old.bak", "vesko-setup.exe.old-",
                           "vesko-setup.exe.old-notes.txt", "vesko-setup.exe.old-2x", "vesko-setup.exe.old-+2",
                           "VESKO-SETUP.EXE.OLD", "vesko-setup.exe", "x-vesko-setup.exe.old"})
    EXPECT_FALSE(is_old_installer_copy_name(name)) << name;
}

TEST(PlainRelativeName, IsPiecesUnderTheFolderThatNoPathCanTurnElsewhere) {
  for (const char* name : {"vesko.exe", "wheels/tarnwick-1.0-py3-none-any.whl", "lib/a b/c.dll", "...x"})
    EXPECT_TRUE(is_plain_relative_name(name)) << name;
  for (const std::string_view name :
       {std::string_view(""), std::string_view("/vesko.exe"), std::string_view("bin/"), std::string_view("a//b"),
        std::string_view("./a"), std::string_view("a/.."), std::string_view("../x"), std::string_view("a\\b"),
        std::string_view("C:x"), std::string_view("a\tb"), std::string_view("a\0b", 3)})
    EXPECT_FALSE(is_plain_relative_name(name)) << name;
}

}  // namespace
}  // namespace vesko
