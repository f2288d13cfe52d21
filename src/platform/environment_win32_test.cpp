/*
 * Checks how Windows environment variables read back as a path and as UTF-8 text, and what the
 * process reports for its own executable and temp directory.
 */
#include "platform/environment.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/windows_support.h"
#include "test_support/scoped_env.h"

namespace vesko::platform {
namespace {

using test_support::NativeValue;
using test_support::ScopedEnv;

TEST(Environment, AbsentEmptyAndPresentValues) {
  EXPECT_FALSE(env_path("VESKO_TEST_UNSET"));
  EXPECT_FALSE(env_text("VESKO_TEST_UNSET"));
  {
    ScopedEnv empty("VESKO_TEST_EMPTY", "");
    EXPECT_EQ(env_path("VESKO_TEST_EMPTY"), std::filesystem::path());
    EXPECT_EQ(env_text("VESKO_TEST_EMPTY"), "");
  }
  // Far longer than MAX_PATH (260), so a lookup through a fixed buffer of that size would fail
  // here.
  const std::wstring long_value(5000, L'v');
  ScopedEnv set("VESKO_TEST_VALUE", NativeValue{L"C:\\J\u00fcrgen\\" + long_value});
  // Windows ignores case in variable names, so the lowercase name finds the same value.
  EXPECT_EQ(env_path("vesko_test_value")->native(), L"C:\\J\u00fcrgen\\" + long_value);
  EXPECT_EQ(env_text("VESKO_TEST_VALUE"), "C:\\J\xC3\xBCrgen\\" + std::string(5000, 'v'));
}

TEST(Environment, ValueWithALoneSurrogateIsAPathButNoText) {
  // A high surrogate with no partner can stand in a Windows string but has no UTF-8 form, so only
  // the text lookup gives nothing.
  const std::wstring value = std::wstring(L"C:\\x") + L'\xD800';
  ScopedEnv set("VESKO_TEST_SURROGATE", NativeValue{value});
  EXPECT_EQ(env_path("VESKO_TEST_SURROGATE")->native(), value);
  EXPECT_FALSE(env_text("VESKO_TEST_SURROGATE"));
}

TEST(Environment, OwnExecutableAndTempDirectory) {
  auto own = own_executable();
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(own->filename(), L"unit-tests.exe");
  EXPECT_EQ(file_kind(*own), FileKind::File);
  auto temp = temp_directory();
  ASSERT_TRUE(temp.has_value());
  EXPECT_TRUE(temp->is_absolute());
  EXPECT_EQ(file_kind(*temp), FileKind::Directory);
}

}  // namespace
}  // namespace vesko::platform
