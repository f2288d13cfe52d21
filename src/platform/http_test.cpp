#include "platform/http.h"

#include <gtest/gtest.h>

#include <array>

#include <map>

#include "test_support/error_text.h"
#include "test_support/loopback_server.h"
#include "test_support/scoped_env.h"

namespace vesko::platform {
namespace {

using namespace std::chrono_literals;
using test_support::error_of;
using test_support::http_response;
using test_support::LoopbackReply;
using test_support::LoopbackServer;
using test_support::request_path;
using test_support::ScopedEnv;

// A test of one limit gives the others ample room: `exchange` bounds reaching
// the server and its head (and a body read as part of the exchange),
// `stretch` a body read by progress.
std::unique_ptr<HttpClient> client(std::chrono::milliseconds exchange = 10s, std::chrono::milliseconds stretch = 10s,
                                   std::uint64_t stretch_bytes = 1000) {
  auto made = new_http_client(HttpClientSettings{
      .user_agent = "vesko-setup",
      .limits = {.exchange = exchange, .stretch = stretch, .stretch_bytes = stretch_bytes},
      .redirect_refusal = [](std::string_view url) -> std::optional<std::string> {
        if (url.starts_with("http://127.0.0.1:")) return std::nullopt;
        return "loopback only";
      },
  });
  EXPECT_TRUE(made);
  return std::move(*made);
}

Result<HttpResponse> get(std::string_view url, std::chrono::milliseconds limit = 10s) {
  return client(limit, limit)->get(url, BodyLimit::WholeExchange);
}

TEST(ResolveRedirect, TakesLocationsRelativeToTheUrlThatAnswered) {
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
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_redirect(base, c.location), c.url) << c.location;
  EXPECT_EQ(resolve_redirect("http://127.0.0.1:8080", "x.json"), "http://127.0.0.1:8080/x.json");
}

TEST(HttpClient, ReadsTheWholeBodyAndSendsTheUserAgent) {
  std::string big(1 << 20, 'x');
  for (std::size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>('a' + i % 26);
  LoopbackServer server([&](const std::string&) { return LoopbackReply{{http_response(200, big)}}; });
  auto response = get(server.url("/big"));
  ASSERT_TRUE(response) << response.error().render();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->final_url, server.url("/big"));
  auto body = read_all(*response->body);
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, big);
  std::array<char, 16> more;
  EXPECT_EQ(response->body->read(more).value_or(99), 0u);  // the end stays the end
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_NE(server.requests()[0].find("\r\nUser-Agent: vesko-setup\r\n"), std::string::npos) << server.requests()[0];
}

TEST(HttpClient, AStatusOf400OrAboveOrARedirectWithoutTargetIsAFailure) {
  LoopbackServer server([](const std::string& head) {
    const std::string path = request_path(head);
    if (path == "/moved") return LoopbackReply{{http_response(302, "", "Location: /gone\r\n")}};
    if (path == "/moved-nowhere") return LoopbackReply{{http_response(302, "MZ not the installer")}};
    if (path == "/to-unchanged") return LoopbackReply{{http_response(301, "", "Location: /unchanged\r\n")}};
    if (path == "/unchanged") return LoopbackReply{{"HTTP/1.1 304 Not Modified\r\nConnection: close\r\n\r\n"}};
    if (path == "/odd") return LoopbackReply{{http_response(299, "odd but fine")}};
    return LoopbackReply{{http_response(404, "not here")}};
  });
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {"/gone", server.url("/gone") + ": status code 404"},
      {"/moved", server.url("/gone") + ": status code 404 (redirected from " + server.url("/moved") + ")"},
      {"/moved-nowhere", server.url("/moved-nowhere") + ": status code 302"},
      {"/unchanged", server.url("/unchanged") + ": status code 304"},
      {"/to-unchanged",
       server.url("/unchanged") + ": status code 304 (redirected from " + server.url("/to-unchanged") + ")"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(get(server.url(c.path))), c.error) << c.path;
  auto fine = get(server.url("/odd"));
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->status, 299);
}

TEST(HttpClient, FollowsAtMostTenRedirects) {
  LoopbackServer server([](const std::string& head) {
    const std::string path = request_path(head);  // "/hop/{n}"
    const int n = std::stoi(path.substr(5));
    if (n == 0) return LoopbackReply{{http_response(200, "arrived")}};
    return LoopbackReply{{http_response(301, "", "Location: /hop/" + std::to_string(n - 1) + "\r\n")}};
  });
  auto ten = get(server.url("/hop/10"));
  ASSERT_TRUE(ten) << ten.error().render();
  EXPECT_EQ(ten->final_url, server.url("/hop/0"));
  EXPECT_EQ(read_all(*ten->body).value_or(""), "arrived");
  EXPECT_EQ(error_of(get(server.url("/hop/11"))), server.url("/hop/11") + ": more than 10 redirects");
}

TEST(HttpClient, ARedirectLoopEnds) {
  LoopbackServer server([](const std::string&) {
    return LoopbackReply{{http_response(307, "", "Location: /loop\r\n")}};
  });
  EXPECT_EQ(error_of(get(server.url("/loop"))), server.url("/loop") + ": more than 10 redirects");
  EXPECT_EQ(server.requests().size(), 11u);
}

TEST(HttpClient, ARefusedRedirectTargetIsNeverAskedFor) {
  LoopbackServer server([](const std::string&) {
    return LoopbackReply{{http_response(302, "", "Location: http://downloads.vesko.invalid/x.exe\r\n")}};
  });
  EXPECT_EQ(error_of(get(server.url("/x"))),
            server.url("/x") + ": refusing the redirect to http://downloads.vesko.invalid/x.exe (loopback only)");
}

LoopbackReply slow_reply(const std::string& head) {
  const std::string path = request_path(head);
  if (path == "/silent") return LoopbackReply{{""}, 0ms, true};
  // A byte every 100 ms for 10 s: far longer than the limit below.
  if (path == "/trickle") {
    LoopbackReply reply{{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n"}, 100ms, false};
    for (int i = 0; i < 100; ++i) reply.pieces.push_back("x");
    return reply;
  }
  return LoopbackReply{{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"version\""}, 0ms, true};
}

TEST(HttpClient, TheTimeLimitCoversWaitingForTheHead) {
  LoopbackServer server(slow_reply);
  EXPECT_EQ(error_of(get(server.url("/silent"), 300ms)), "timed out reading response");
}

TEST(HttpClient, TheTimeLimitCoversAStalledOrTricklingBody) {
  LoopbackServer server(slow_reply);
  // Seconds for the head, however busy the machine: the body outlasts them.
  for (const char* path : {"/stalled", "/trickle"}) {
    auto response = get(server.url(path), 3s);
    ASSERT_TRUE(response) << path << ": " << response.error().render();
    auto body = read_all(*response->body);
    ASSERT_FALSE(body) << path;
    EXPECT_EQ(body.error().render(), "timed out reading response") << path;
  }
}

TEST(HttpClient, ATransportFailureNamesTheUrl) {
  std::string url;
  {
    LoopbackServer gone([](const std::string&) { return LoopbackReply{}; });
    url = gone.url("/latest.json");
  }
  const std::string error = error_of(get(url));
  EXPECT_TRUE(error.starts_with(url + ": ")) << error;
}

TEST(HttpClient, ABodyCutShortIsAFailure) {
  LoopbackServer server([](const std::string&) {
    return LoopbackReply{{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nshort"}};
  });
  auto response = get(server.url("/short"));
  ASSERT_TRUE(response) << response.error().render();
  EXPECT_FALSE(read_all(*response->body));
}

TEST(ProgressDeadline, FailsOnceAStretchHoldsTooFewBytes) {
  const HttpClock::time_point t0{};
  ProgressDeadline deadline(t0, 10s, 100);
  EXPECT_EQ(deadline.deadline(), t0 + 10s);  // nothing yet: the first stretch from the head
  const struct {
    std::chrono::milliseconds at;
    std::uint64_t bytes;
    std::chrono::milliseconds deadline;
  } steps[] = {
      {1s, 60, 10s},    // 60 of 100 so far: the first stretch still decides
      {2s, 60, 11s},    // 120: the last 100 began with the bytes at 1 s
      {3s, 200, 13s},   // these alone make up the minimum
      {20s, 99, 13s},   // too late to count: the deadline has passed
      {21s, 1, 30s},    // 99 + 1 since 20 s
      {21s, 500, 31s},  //
  };
  for (const auto& step : steps) {
    deadline.arrived(t0 + step.at, step.bytes);
    EXPECT_EQ(deadline.deadline(), t0 + step.deadline) << step.at.count() << " ms";
  }
}

TEST(ProgressDeadline, KeepsUpWithManySmallPieces) {
  const HttpClock::time_point t0{};
  ProgressDeadline deadline(t0, 1s, 1000);
  for (int i = 1; i <= 100'000; ++i) deadline.arrived(t0 + std::chrono::milliseconds(i), 1);
  // The last 1000 bytes began with the one at 99001 ms.
  EXPECT_EQ(deadline.deadline(), t0 + 99'001ms + 1s);
}

LoopbackReply paced_reply(const std::string& head) {
  const std::string path = request_path(head);
  // 2000 bytes every 50 ms for 6 s: far more than 1000 bytes in any 2 s, and
  // far longer than 2 s in all.
  if (path == "/steady") {
    LoopbackReply reply{{"HTTP/1.1 200 OK\r\nContent-Length: 240000\r\n\r\n"}, 50ms, false};
    for (int i = 0; i < 120; ++i) reply.pieces.push_back(std::string(2000, 's'));
    return reply;
  }
  // 10 bytes every 30 ms: 100 bytes in 300 ms.
  if (path == "/drip") {
    LoopbackReply reply{{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n"}, 30ms, false};
    for (int i = 0; i < 100; ++i) reply.pieces.push_back(std::string(10, 'd'));
    return reply;
  }
  if (path == "/stall")
    return {{"HTTP/1.1 200 OK\r\nContent-Length: 90000\r\n\r\n" + std::string(5000, 'p')}, 0ms, true};
  if (path == "/silent") return {{""}, 0ms, true};
  if (path == "/chunked") {
    return {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n5\r\nhello\r\n0\r\n\r\n"}};
  }
  return {{http_response(200, "fine")}};
}

TEST(HttpClient, ABodyReadByProgressGoesOnWhileBytesKeepComing) {
  LoopbackServer server(paced_reply);
  auto response = client(10s, 2s)->get(server.url("/steady"), BodyLimit::Progress);
  ASSERT_TRUE(response) << response.error().render();
  EXPECT_EQ(response->content_length, 240000u);
  auto body = read_all(*response->body);
  ASSERT_TRUE(body) << body.error().render();
  EXPECT_EQ(body->size(), 240000u);
  // The same body read as part of the exchange runs out of time.
  auto whole = get(server.url("/steady"), 2s);
  ASSERT_TRUE(whole) << whole.error().render();
  EXPECT_EQ(read_all(*whole->body).error().render(), "timed out reading response");
}

TEST(HttpClient, ABodyReadByProgressFailsOnAStallOrADrip) {
  LoopbackServer server(paced_reply);
  // Seconds to reach the server and its head; the short window is the body's.
  for (const char* path : {"/stall", "/drip"}) {
    auto response = client(10s, 300ms)->get(server.url(path), BodyLimit::Progress);
    ASSERT_TRUE(response) << path << ": " << response.error().render();
    auto body = read_all(*response->body);
    ASSERT_FALSE(body) << path;
    EXPECT_EQ(body.error().render(), "timed out reading response") << path;
  }
  // Reaching the server and its head keep their limit: a server that never
  // answers.
  EXPECT_EQ(error_of(client(300ms, 10s)->get(server.url("/silent"), BodyLimit::Progress)),
            "timed out reading response");
}

TEST(HttpClient, TellsTheDeclaredLengthWhenThereIsOne) {
  LoopbackServer server(paced_reply);
  auto chunked = get(server.url("/chunked"));
  ASSERT_TRUE(chunked) << chunked.error().render();
  EXPECT_EQ(chunked->content_length, std::nullopt);
  EXPECT_EQ(read_all(*chunked->body).value_or(""), "hello");
  auto plain = get(server.url("/plain"));
  ASSERT_TRUE(plain) << plain.error().render();
  EXPECT_EQ(plain->content_length, 4u);
}

// --- proxies ----------------------------------------------------------------------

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
    auto choice = proxy_from_environment(c.url, env);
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
    auto choice = proxy_from_environment(c.url, env);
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
    auto choice = proxy_from_environment("https://x.invalid/", env);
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
  EXPECT_EQ(error_of(proxy_from_environment("https://x.invalid/", refused)),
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
    auto choice = proxy_from_environment("https://x.invalid/", env);
    ASSERT_FALSE(choice) << value;
    EXPECT_EQ(choice.error().render(), std::string("HTTPS_PROXY names the proxy ") + value +
                                           ", which is not an http proxy (host:port or http://host:port)");
  }
}

// Plain http goes to the proxy in absolute form; the proxy here answers for
// the server, which never hears of the request.
TEST(HttpClient, SendsPlainHttpThroughTheNamedProxy) {
  LoopbackServer server([](const std::string&) { return LoopbackReply{{http_response(200, "direct")}}; });
  LoopbackServer proxy([](const std::string&) { return LoopbackReply{{http_response(200, "proxied")}}; });
  const std::string proxy_address = proxy.url("").substr(7);  // "127.0.0.1:{port}"
  {
    // One variable on Windows, where names ignore case; two on POSIX.
    ScopedEnv lower("http_proxy", std::nullopt);
    ScopedEnv http_proxy("HTTP_PROXY", proxy_address);
    // By name: Wine's WinHTTP sends the short form to a proxy on the same
    // host as the server.
    const std::string url = "http://localhost:" + server.url("").substr(17) + "/x";
    auto response = get(url);
    ASSERT_TRUE(response) << response.error().render();
    EXPECT_EQ(read_all(*response->body).value_or(""), "proxied");
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_TRUE(proxy.requests()[0].starts_with("GET " + url + " HTTP/1.1\r\n")) << proxy.requests()[0];
    ScopedEnv no_proxy("NO_PROXY", "localhost");
    auto bypassed = get(url);
    ASSERT_TRUE(bypassed) << bypassed.error().render();
    EXPECT_EQ(read_all(*bypassed->body).value_or(""), "direct");
  }
  EXPECT_EQ(server.requests().size(), 1u);
}

// A proxy that wants credentials: the ones in the variable, percent-decoded,
// go to it when it asks, and never into a message. (A tunnel for https is
// asked for the same way; Wine's WinHTTP does not answer a 407 to CONNECT,
// so that half runs natively, in HttpClientPosix.)
TEST(HttpClient, GivesTheProxyTheCredentialsTheEnvironmentNames) {
  LoopbackServer proxy(test_support::proxy_wanting_credentials);
  LoopbackServer server([](const std::string&) { return LoopbackReply{{http_response(200, "direct")}}; });
  const std::string address = proxy.url("").substr(7);
  ScopedEnv lower("http_proxy", std::nullopt);
  ScopedEnv http_proxy("HTTP_PROXY", "http://" + std::string(test_support::PROXY_CREDENTIALS_IN_URL) + "@" + address);
  // By name: Wine's WinHTTP sends the short form to a proxy on the same host.
  const std::string url = "http://localhost:" + server.url("").substr(17) + "/x";
  auto response = get(url);
  ASSERT_TRUE(response) << response.error().render();
  EXPECT_EQ(read_all(*response->body).value_or(""), "proxied");
  EXPECT_TRUE(server.requests().empty());
  ASSERT_FALSE(proxy.requests().empty());
  EXPECT_NE(proxy.requests().back().find(test_support::PROXY_AUTHORIZATION), std::string::npos)
      << proxy.requests().back();
  for (const auto& head : proxy.requests())
    EXPECT_EQ(head.find(test_support::PROXY_PASSWORD), std::string::npos) << head;

  // Without them, the proxy's refusal is the failure.
  ScopedEnv without("HTTP_PROXY", address);
  EXPECT_EQ(error_of(get(url)), url + ": the proxy http://" + address + " refused the connection (status code 407)");
}

TEST(HttpClient, AProxyThatCannotBeReachedSaysSo) {
  std::string closed_address;
  {
    LoopbackServer gone([](const std::string&) { return LoopbackReply{}; });
    closed_address = gone.url("").substr(7);
  }
  const std::string target = "https://downloads.vesko.invalid/latest.json";
  ScopedEnv lower("https_proxy", std::nullopt);
  ScopedEnv https_proxy("HTTPS_PROXY", closed_address);
  EXPECT_EQ(error_of(get(target)), target + ": the proxy http://" + closed_address + " refused the connection");
}

}  // namespace
}  // namespace vesko::platform
