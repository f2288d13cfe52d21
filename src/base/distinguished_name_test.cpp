#include "base/distinguished_name.h"

#include <gtest/gtest.h>

namespace vesko {
namespace {

struct NameCase {
  const char* what;
  DistinguishedName name;
  const char* text;
};

TEST(DistinguishedName, RendersAsRfc4514) {
  const NameCase cases[] = {
      {"last encoded first, short names",
       {{{"2.5.4.3", "vesko release"}}, {{"2.5.4.10", "vesko"}}},
       "O=vesko,CN=vesko release"},
      {"several attributes in one", {{{"2.5.4.3", "a"}, {"2.5.4.11", "b"}}}, "CN=a+OU=b"},
      {"unknown types by their identifier",
       {{{"1.2.840.113549.1.9.1", "x@example.com"}}},
       "1.2.840.113549.1.9.1=x@example.com"},
      {"specials escaped",
       {{{"2.5.4.10", "Example, Inc. \"A+B\" <c>;d\\e"}}},
       "O=Example\\, Inc. \\\"A\\+B\\\" \\<c\\>\\;d\\\\e"},
      {"edges escaped",
       {{{"2.5.4.3", "#lead and trail "}}, {{"2.5.4.3", " space"}}},
       "CN=\\ space,CN=\\#lead and trail\\ "},
      {"NUL escaped", {{{"2.5.4.3", std::string("a\0b", 3)}}}, "CN=a\\00b"},
      {"non-text as hex", {{{"2.5.4.45", std::string("\x01\xff", 2), false}}}, "2.5.4.45=#01ff"},
      {"UTF-8 kept", {{{"2.5.4.10", "Müller GmbH"}}}, "O=Müller GmbH"},
      {"no names", {}, ""},
  };
  for (const NameCase& c : cases) EXPECT_EQ(distinguished_name_text(c.name), c.text) << c.what;
}

}  // namespace
}  // namespace vesko
