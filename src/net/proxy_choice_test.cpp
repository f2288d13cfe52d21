#include "net/proxy_choice.h"

#include <gtest/gtest.h>

#include <map>

#include "test_support/error_text.h"
#include "test_support/parsed_url.h"

namespace vesko {
namespace {

using platform::ProxyChoice;
using test_support::error_of;
using test_support::url_of;

TEST(ProxyFromEnvironment, FollowsTheUsualVariables) {
  using Kind = ProxyChoice::Kind;
  const struct {
    std::map<std::string, std::string> env;
    std::string url;
    Kind kind;
    std::string host_port;
  } cases[] = {
      {{}, "https://downloads.vesko.invalid/x", Kind::System, ""},
      {{{"HTTPS_PROXY", "http://proxy.corp.invalid:3128"}},
       "https://downloads.vesko.invalid/x",
       Kind::Proxy,
       "proxy.corp.invalid:3128"},
      {{{"https_proxy", "proxy.corp.invalid:3128/"}},
       "https://downloads.vesko.invalid/x",
       Kind::Proxy,
       "proxy.corp.invalid:3128"},
      {{{"HTTPS_PROXY", "proxy.corp.invalid"}}, "https://a.invalid/", Kind::Proxy, "proxy.corp.invalid:80"},
      {{{"HTTPS_PROXY", "a.invalid:1"}, {"https_proxy", "b.invalid:2"}},
       "https://x.invalid/",
       Kind::Proxy,
       "a.invalid:1"},
      {{{"HTTPS_PROXY", ""}, {"https_proxy", "b.invalid:2"}}, "https://x.invalid/", Kind::Proxy, "b.invalid:2"},
      {{{"HTTPS_PROXY", "http://[::1]:8080"}}, "https://x.invalid/", Kind::Proxy, "[::1]:8080"},
      {{{"HTTPS_PROXY", "http://user:secret@p.invalid:8080"}}, "https://x.invalid/", Kind::Proxy, "p.invalid:8080"},
      // Each scheme has its own variable.
      {{{"HTTPS_PROXY", "p.invalid:1"}}, "http://127.0.0.1:8080/x", Kind::System, ""},
      {{{"HTTP_PROXY", "p.invalid:1"}}, "https://x.invalid/", Kind::System, ""},
      {{{"http_proxy", "p.invalid:1"}}, "http://127.0.0.1:8080/x", Kind::Proxy, "p.invalid:1"},
      {{{"HTTP_PROXY", "p.invalid:1"}}, "http://127.0.0.1:8080/x", Kind::Proxy, "p.invalid:1"},
      // Under CGI, HTTP_PROXY comes from a request header.
      {{{"HTTP_PROXY", "p.invalid:1"}, {"REQUEST_METHOD", "GET"}}, "http://127.0.0.1:8080/x", Kind::System, ""},
      // NO_PROXY: hosts, domains, ports, "*".
      {{{"HTTPS_PROXY", "p.invalid:1"}, {"NO_PROXY", "other.invalid, vesko.invalid"}},
       "https://downloads.vesko.invalid/x",
       Kind::Direct,
       ""},
      {{{"HTTPS_PROXY", "p.invalid:1"}, {"no_proxy", ".vesko.invalid"}},
       "https://DOWNLOADS.vesko.invalid/x",
       Kind::Direct,
       ""},
      {{{"HTTPS_PROXY", "p.invalid:1"}, {"NO_PROXY", "vesko.invalid"}},
       "https://notvesko.invalid/x",
       Kind::Proxy,
       "p.invalid:1"},
      {{{"HTTPS_PROXY", "p.invalid:1"}, {"NO_PROXY", "downloads.vesko.invalid:443"}},
       "https://downloads.vesko.invalid/x",
       Kind::Direct,
       ""},
      {{{"HTTPS_PROXY", "p.invalid:1"}, {"NO_PROXY", "downloads.vesko.invalid:8443"}},
       "https://downloads.vesko.invalid/x",
       Kind::Proxy,
       "p.invalid:1"},
      {{{"HTTP_PROXY", "p.invalid:1"}, {"NO_PROXY", "127.0.0.1"}}, "http://127.0.0.1:8080/x", Kind::Direct, ""},
      {{{"HTTP_PROXY", "p.invalid:1"}, {"NO_PROXY", "::1"}}, "http://[::1]:8080/x", Kind::Direct, ""},
      {{{"HTTPS_PROXY", "p.invalid:1"}, {"NO_PROXY", "*"}}, "https://x.invalid/", Kind::Direct, ""},
      {{{"NO_PROXY", "x.invalid"}}, "https://x.invalid/", Kind::Direct, ""},
  };
  for (const auto& c : cases) {
    const EnvLookup env = [&](const char* name) -> std::optional<std::string> {
      const auto found = c.env.find(name);
      if (found == c.env.end()) return std::nullopt;
      return found->second;
    };
    auto choice = proxy_from_environment(url_of(c.url), env);
    ASSERT_TRUE(choice) << c.url << ": " << choice.error().render();
    EXPECT_EQ(choice->kind, c.kind) << c.url;
    if (c.kind == Kind::Proxy) {
      EXPECT_EQ(choice->proxy.host_port, c.host_port) << c.url;
    }
  }
}

// One table of NO_PROXY rules, the same on every platform.
TEST(ProxyFromEnvironment, NoProxyNamesHostsDomainsAddressesRangesAndPorts) {
  const struct {
    const char* no_proxy;
    const char* url;
    bool direct;
  } cases[] = {
      {"*", "https://any.invalid/", true},
      {"*.invalid", "https://any.invalid/", false},  // no patterns but "*" alone
      {"vesko.invalid", "https://vesko.invalid/", true},
      {"vesko.invalid", "https://downloads.vesko.invalid/", true},
      {".vesko.invalid", "https://vesko.invalid/", true},
      {"vesko.invalid", "https://notvesko.invalid/", false},
      {"VESKO.invalid", "https://Downloads.Vesko.Invalid/", true},
      // The root's trailing dot, on the entry or the host.
      {"vesko.invalid.", "https://downloads.vesko.invalid/", true},
      {"vesko.invalid", "https://downloads.vesko.invalid./", true},
      {".vesko.invalid.", "https://vesko.invalid./x", true},
      // Ports.
      {"downloads.vesko.invalid:443", "https://downloads.vesko.invalid/", true},
      {"downloads.vesko.invalid:8443", "https://downloads.vesko.invalid/", false},
      {"127.0.0.1:8080", "http://127.0.0.1:8080/x", true},
      {"127.0.0.1:8081", "http://127.0.0.1:8080/x", false},
      {"[::1]:8080", "http://[::1]:8080/x", true},
      // Addresses and ranges name addresses, never names.
      {"10.1.2.3", "https://10.1.2.3/", true},
      {"10.0.0.0/8", "https://10.200.3.4/", true},
      {"10.0.0.0/8", "https://11.0.0.1/", false},
      {"192.168.1.0/24", "https://192.168.1.77:8443/", true},
      {"192.168.1.0/24", "https://192.168.2.1/", false},
      {"0.0.0.0/0", "https://203.0.113.9/", true},
      {"10.0.0.1/32", "https://10.0.0.2/", false},
      {"0.0.1", "https://10.0.0.1/", false},  // an address is no domain
      {"10.0.0.0/8", "https://ten.invalid/", false},
      {"::1", "http://[::1]:8080/x", true},
      {"fd00::/8", "https://[fd12:3456::1]/", true},
      {"fd00::/8", "https://[fe80::1]/", false},
      {"::ffff:0:0/96", "https://10.0.0.1/", true},
      {"2001:db8::/32", "https://[2001:DB8:0:0:0:0:0:1]/", true},
      {"10.0.0.0/33", "https://10.0.0.1/", false},  // no such range
      // Lists.
      {"other.invalid, 10.0.0.0/8 ,vesko.invalid", "https://downloads.vesko.invalid/", true},
      {"other.invalid,,", "https://downloads.vesko.invalid/", false},
  };
  for (const auto& c : cases) {
    const EnvLookup env = [&](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "HTTPS_PROXY" || std::string_view(name) == "HTTP_PROXY") return "p.invalid:1";
      if (std::string_view(name) == "NO_PROXY") return c.no_proxy;
      return std::nullopt;
    };
    auto choice = proxy_from_environment(url_of(c.url), env);
    ASSERT_TRUE(choice) << c.no_proxy << " " << c.url << ": " << choice.error().render();
    EXPECT_EQ(choice->kind, c.direct ? ProxyChoice::Kind::Direct : ProxyChoice::Kind::Proxy)
        << c.no_proxy << " " << c.url;
  }
}

TEST(ProxyFromEnvironment, CredentialsArePercentDecodedAndNeverShown) {
  const struct {
    const char* value;
    const char* user;
    const char* password;
  } cases[] = {
      {"http://user:secret@p.invalid:8080", "user", "secret"},
      {"http://vesko%20user:p%40ss%3Aw%25rd@p.invalid:8080/", "vesko user", "p@ss:w%rd"},
      {"a%zz:b%4@p.invalid:8080", "a%zz", "b%4"},  // not an escape: kept as written
      {"http://only-user@p.invalid:8080", "only-user", ""},
      {"http://p.invalid:8080", "", ""},
  };
  for (const auto& c : cases) {
    const EnvLookup env = [&](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "HTTPS_PROXY") return c.value;
      return std::nullopt;
    };
    auto choice = proxy_from_environment(url_of("https://x.invalid/"), env);
    ASSERT_TRUE(choice) << c.value << ": " << choice.error().render();
    EXPECT_EQ(choice->proxy.host_port, "p.invalid:8080") << c.value;
    EXPECT_EQ(choice->proxy.user, c.user) << c.value;
    EXPECT_EQ(choice->proxy.password, c.password) << c.value;
    EXPECT_EQ(choice->proxy.shown(), "http://p.invalid:8080") << c.value;
  }
  const EnvLookup refused = [](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "HTTPS_PROXY") return "socks5://user:secret@p.invalid:1080";
    return std::nullopt;
  };
  EXPECT_EQ(error_of(proxy_from_environment(url_of("https://x.invalid/"), refused)),
            "HTTPS_PROXY names the proxy socks5://***@p.invalid:1080, which is not an http proxy (host:port or "
            "http://host:port)");
}

TEST(ProxyFromEnvironment, RefusesWhatIsNotAnHttpProxy) {
  for (const char* value : {"socks5://p.invalid:1080", "https://p.invalid:3128", "p.invalid:port",
                            "http://p.invalid:1/path", "http://:8080"}) {
    const EnvLookup env = [&](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "HTTPS_PROXY") return value;
      return std::nullopt;
    };
    auto choice = proxy_from_environment(url_of("https://x.invalid/"), env);
    ASSERT_FALSE(choice) << value;
    EXPECT_EQ(choice.error().render(), std::string("HTTPS_PROXY names the proxy ") + value +
                                           ", which is not an http proxy (host:port or http://host:port)");
  }
}

// Credentials written with '?', '#', '@' or ':' unencoded are taken up to
// the last '@'; one with '/' makes the value no proxy, and the refusal still
// shows nothing of them.
TEST(ProxyFromEnvironment, CredentialsWithDelimitersAreTakenOrRefusedUnshown) {
  const struct {
    const char* credentials;
    const char* user;  // nullptr: refused
    const char* password;
  } cases[] = {
      {"alice:s3cr?et", "alice", "s3cr?et"}, {"alice:s3cr#et", "alice", "s3cr#et"},
      {"al@ice:p@ss:w", "al@ice", "p@ss:w"}, {"al?i#ce:pw", "al?i#ce", "pw"},
      {"alice:s3cr/et", nullptr, nullptr},   {"al/ice:secret", nullptr, nullptr},
      {"al/i?ce:p@s#s/w", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const std::string value = "http://" + std::string(c.credentials) + "@proxy.invalid:3128";
    const EnvLookup env = [&](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "HTTPS_PROXY") return value;
      return std::nullopt;
    };
    auto choice = proxy_from_environment(url_of("https://x.invalid/"), env);
    if (c.user == nullptr) {
      EXPECT_EQ(error_of(choice),
                "HTTPS_PROXY names the proxy http://***@proxy.invalid:3128, which is not an http proxy (host:port or "
                "http://host:port)")
          << value;
      continue;
    }
    ASSERT_TRUE(choice) << value << ": " << choice.error().render();
    EXPECT_EQ(choice->proxy.host_port, "proxy.invalid:3128") << value;
    EXPECT_EQ(choice->proxy.user, c.user) << value;
    EXPECT_EQ(choice->proxy.password, c.password) << value;
  }
}

}  // namespace
}  // namespace vesko
