#include "base/url.h"

#include <gtest/gtest.h>

namespace vesko {

void PrintTo(const Url& url, std::ostream* out) { *out << url.text(); }

namespace {

// RFC 3986's examples of resolution (section 5.4), normal and abnormal,
// against its base.
TEST(ResolveUriReference, GivesTheResultsOfRfc3986) {
  const std::string base = "http://a/b/c/d;p?q";
  const struct {
    const char* reference;
    const char* target;
  } cases[] = {
      // Normal examples.
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      // Abnormal examples.
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},  // the strict reading
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_uri_reference(base, c.reference), c.target) << c.reference;
}

// What a redirect's Location names, taken relative to the URL that answered.
TEST(ResolveUriReference, TakesLocationsRelativeToTheUrlThatAnswered) {
  const std::string base = "http://127.0.0.1:8080/download/vesko/latest.json?x=1";
  const struct {
    std::string location;
    std::string url;
  } cases[] = {
      {"https://downloads.vesko.invalid/a", "https://downloads.vesko.invalid/a"},
      {"//mirror.vesko.invalid/a", "http://mirror.vesko.invalid/a"},
      {"/other.json", "http://127.0.0.1:8080/other.json"},
      {"next.json", "http://127.0.0.1:8080/download/vesko/next.json"},
      {"?y=2", "http://127.0.0.1:8080/download/vesko/latest.json?y=2"},
      {"a/b://c", "http://127.0.0.1:8080/download/vesko/a/b://c"},
      {"../c/x.exe", "http://127.0.0.1:8080/download/c/x.exe"},
      {"#frag", "http://127.0.0.1:8080/download/vesko/latest.json?x=1#frag"},
      {"https://h.invalid/a/./b/../c", "https://h.invalid/a/c"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_uri_reference(base, c.location), c.url) << c.location;
  EXPECT_EQ(resolve_uri_reference("http://127.0.0.1:8080", "x.json"), "http://127.0.0.1:8080/x.json");
}

TEST(SplitUriReference, TakesASchemeOnlyWhenItIsOne) {
  const struct {
    const char* text;
    std::optional<std::string_view> scheme, authority;
    std::string_view path;
    std::optional<std::string_view> query, fragment;
  } cases[] = {
      {"https://h:1/p?q#f", "https", "h:1", "/p", "q", "f"},
      {"http://h?", "http", "h", "", "", std::nullopt},
      {"a/b:c", std::nullopt, std::nullopt, "a/b:c", std::nullopt, std::nullopt},
      {" https://h/", std::nullopt, std::nullopt, " https://h/", std::nullopt, std::nullopt},
      {"1a:b", std::nullopt, std::nullopt, "1a:b", std::nullopt, std::nullopt},
      {"//h/p#", std::nullopt, "h", "/p", std::nullopt, ""},
      {"x+y.z-1:rest", "x+y.z-1", std::nullopt, "rest", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const UriReference parts = split_uri_reference(c.text);
    EXPECT_EQ(parts.scheme, c.scheme) << c.text;
    EXPECT_EQ(parts.authority, c.authority) << c.text;
    EXPECT_EQ(parts.path, c.path) << c.text;
    EXPECT_EQ(parts.query, c.query) << c.text;
    EXPECT_EQ(parts.fragment, c.fragment) << c.text;
  }
}

TEST(Url, SplitsOnceAndComparesSchemeAndHostWithoutCase) {
  const auto url = Url::parse("HTTPS://us:er@Downloads.Vesko.Invalid.:8443/a/b?c=d#e");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "HTTPS");
  EXPECT_TRUE(url->scheme_is("https"));
  EXPECT_EQ(url->user_info(), "us:er");
  EXPECT_EQ(url->host(), "Downloads.Vesko.Invalid.");
  EXPECT_EQ(url->host_for_rules(), "downloads.vesko.invalid");
  EXPECT_EQ(url->port(), "8443");
  EXPECT_EQ(url->path(), "/a/b");
  EXPECT_EQ(url->query(), "c=d");
  EXPECT_EQ(url->fragment(), "e");
  EXPECT_EQ(url->request_address(), "HTTPS://Downloads.Vesko.Invalid.:8443/a/b?c=d");

  const auto v6 = Url::parse("http://[::1]:8080");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host(), "::1");
  EXPECT_EQ(v6->port_or_default(), "8080");
  EXPECT_EQ(v6->path(), "");
  EXPECT_EQ(v6->request_address(), "http://[::1]:8080");

  const struct {
    const char* text;
    const char* port;
  } defaults[] = {{"https://h/", "443"}, {"http://h/", "80"}, {"https://h:/", "443"}, {"HTTP://h", "80"}};
  for (const auto& c : defaults) EXPECT_EQ(Url::parse(c.text).value().port_or_default(), c.port) << c.text;

  for (const char* text : {"h/p", "https:/p", "https://h:80x/", "http://[::1/", "http://[::1]x/", "mailto:a@b"}) {
    EXPECT_EQ(Url::parse(text), std::nullopt) << text;
  }
}

// Whatever stands before the last '@' after the scheme is never shown: user
// info may hold '/', '?', '#' only percent-encoded, so one written plainly
// is part of it when an '@' follows.
TEST(WithoutCredentials, HidesEverythingBeforeTheLastAt) {
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"http://alice:secret@proxy.invalid:3128", "http://***@proxy.invalid:3128"},
      {"http://alice:s3cr/et@proxy.invalid:3128", "http://***@proxy.invalid:3128"},
      {"http://alice:s3cr?et@proxy.invalid:3128", "http://***@proxy.invalid:3128"},
      {"http://alice:s3cr#et@proxy.invalid:3128", "http://***@proxy.invalid:3128"},
      {"http://alice:p@ss@proxy.invalid:3128", "http://***@proxy.invalid:3128"},
      {"http://al:ice:pa:ss@proxy.invalid:3128/", "http://***@proxy.invalid:3128/"},
      {"http://a/l?i#c@e:p/a?s#s@w@proxy.invalid:3128", "http://***@proxy.invalid:3128"},
      {"https://user@h.invalid/x", "https://***@h.invalid/x"},
      {"alice:s3cr/et@proxy.invalid:3128", "***@proxy.invalid:3128"},
      {"user:pa://ss@proxy.invalid:1", "***@proxy.invalid:1"},
      {"socks5://user:secret@p.invalid:1080", "socks5://***@p.invalid:1080"},
      // Nothing to hide.
      {"http://proxy.invalid:3128", "http://proxy.invalid:3128"},
      {"proxy.invalid:3128", "proxy.invalid:3128"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(without_credentials(c.text), c.shown) << c.text;
}

TEST(WithoutCredentialsInWords, HidesThemInEveryWordOfALogLine) {
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"update --url https://alice:secret@h.invalid/latest.json --check",
       "update --url https://***@h.invalid/latest.json --check"},
      // Two URLs in one error line, each word on its own.
      {"vesko-setup: reading http://a:pw1@h.invalid/x: the proxy http://b:pw2@p.invalid:1 refused",
       "vesko-setup: reading http://***@h.invalid/x: the proxy http://***@p.invalid:1 refused"},
      // Written without a scheme, or glued to an option's name.
      {"--url=https://alice:secret@h.invalid/x", "***@h.invalid/x"},
      {"alice:secret@p.invalid:3128", "***@p.invalid:3128"},
      // Blanks and line breaks kept as they were; every line's words hidden.
      {"  one\thttp://u:pw@h.invalid  \n two http://v:pw@h.invalid\n",
       "  one\thttp://***@h.invalid  \n two http://***@h.invalid\n"},
      {"installing vesko 0.2.0 to C:\\Users\\ann\\vesko", "installing vesko 0.2.0 to C:\\Users\\ann\\vesko"},
      {"", ""},
      {"   ", "   "},
  };
  for (const auto& c : cases) EXPECT_EQ(without_credentials_in_words(c.text), c.shown) << c.text;
}

}  // namespace
}  // namespace vesko
