#include "base/name_hash.h"

#include <gtest/gtest.h>

#include <string_view>

namespace vesko {
namespace {

std::span<const unsigned char> bytes_of(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// Lock names are made of this hash: a release that hashed differently would
// not keep out the runs of an earlier one, so the values are fixed here.
TEST(NameHash, IsFnv1a64InBigEndianDigits) {
  EXPECT_EQ(name_hash_text({}), "cbf29ce484222325");
  EXPECT_EQ(name_hash_text(bytes_of("a")), "af63dc4c8601ec8c");
  // "C:\PROGRAMS\VESKO" as UTF-16, low byte first, as Windows names are hashed.
  std::string utf16;
  for (const char c : std::string_view("C:\\PROGRAMS\\VESKO")) utf16 += {c, '\0'};
  EXPECT_EQ(name_hash_text(bytes_of(utf16)), "7df1ea771f8b9337");
}

}  // namespace
}  // namespace vesko
