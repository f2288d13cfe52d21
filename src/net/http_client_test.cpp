#include "net/http_client.h"

#include <gtest/gtest.h>

#include <array>

#include <map>

#include "test_support/error_text.h"
#include "test_support/loopback_server.h"
#include "test_support/parsed_url.h"
#include "test_support/scoped_env.h"

namespace vesko {
namespace {

using namespace std::chrono_literals;
using test_support::error_of;
using test_support::http_response;
using test_support::LoopbackReply;
using test_support::LoopbackServer;
using test_support::request_path;
using test_support::ScopedEnv;
using test_support::url_of;

// A test of one limit gives the others ample room: `exchange` bounds reaching
// the server and its head (and a body read as part of the exchange),
// `stretch` a body read by progress.
std::unique_ptr<HttpClient> client(std::chrono::milliseconds exchange = 10s, std::chrono::milliseconds stretch = 10s,
                                   std::uint64_t stretch_bytes = 1000) {
  auto made = new_http_client(HttpClientSettings{
      .user_agent = "vesko-setup",
      .limits = {.exchange = exchange, .stretch = stretch, .stretch_bytes = stretch_bytes},
      // Plain http only to this machine.
      .url_refusal = [](std::string_view url) -> std::optional<std::string> {
        if (!url.starts_with("http://") || url.starts_with("http://127.0.0.1:") || url.starts_with("http://localhost:"))
          return std::nullopt;
        return "loopback only";
      },
  });
  EXPECT_TRUE(made);
  return std::move(*made);
}

Result<HttpResponse> get(std::string_view url, std::chrono::milliseconds limit = 10s) {
  return client(limit, limit)->get(url_of(url), BodyLimit::WholeExchange);
}

TEST(HttpClient, ReadsTheWholeBodyAndSendsTheUserAgent) {
  std::string big(1 << 20, 'x');
  for (std::size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>('a' + i % 26);
  LoopbackServer server([&](const std::string&) { return LoopbackReply{{http_response(200, big)}}; });
  auto response = get(server.url("/big"));
  ASSERT_TRUE(response) << response.error().render();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->final_url.text(), server.url("/big"));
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
  EXPECT_EQ(ten->final_url.text(), server.url("/hop/0"));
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

// The rule holds for every URL the client asks for: the first one too.
TEST(HttpClient, ARefusedUrlOrRedirectTargetIsNeverAskedFor) {
  LoopbackServer server([](const std::string&) {
    return LoopbackReply{{http_response(302, "", "Location: http://downloads.vesko.invalid/x.exe\r\n")}};
  });
  EXPECT_EQ(error_of(get(server.url("/x"))),
            server.url("/x") + ": refusing the redirect to http://downloads.vesko.invalid/x.exe (loopback only)");
  EXPECT_EQ(error_of(get("http://user:secret@downloads.vesko.invalid/y.exe")),
            "http://***@downloads.vesko.invalid/y.exe: refusing to ask for it (loopback only)");
  EXPECT_EQ(server.requests().size(), 1u);
}

LoopbackReply slow_reply(const std::string& head) {
  const std::string path = request_path(head);
  if (path == "/silent") return LoopbackReply{{""}, 0ms, true};
  // A byte every 100 ms for 10 s: far longer than the limit below.
  if (path == "/trickle") {
    LoopbackReply reply{{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n"}, 100ms, false};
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
    LoopbackReply reply{{"HTTP/1.1 200 OK\r\nContent-Length: 240000\r\nConnection: close\r\n\r\n"}, 50ms, false};
    for (int i = 0; i < 120; ++i) reply.pieces.push_back(std::string(2000, 's'));
    return reply;
  }
  // 10 bytes every 30 ms: 100 bytes in 300 ms.
  if (path == "/drip") {
    LoopbackReply reply{{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n"}, 30ms, false};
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
  auto response = client(10s, 2s)->get(url_of(server.url("/steady")), BodyLimit::Progress);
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
    auto response = client(10s, 300ms)->get(url_of(server.url(path)), BodyLimit::Progress);
    ASSERT_TRUE(response) << path << ": " << response.error().render();
    auto body = read_all(*response->body);
    ASSERT_FALSE(body) << path;
    EXPECT_EQ(body.error().render(), "timed out reading response") << path;
  }
  // Reaching the server and its head keep their limit: a server that never
  // answers.
  EXPECT_EQ(error_of(client(300ms, 10s)->get(url_of(server.url("/silent")), BodyLimit::Progress)),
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
// so that half runs natively, in HttpTransportPosix.)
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

  // Without them, the failure says what the proxy wants and where it goes;
  // with wrong ones, that they were refused, never what they were.
  {
    ScopedEnv without("HTTP_PROXY", address);
    EXPECT_EQ(error_of(get(url)), url + ": the proxy http://" + address +
                                      " asks for a user name and password: give them in HTTP_PROXY as "
                                      "http://user:password@" +
                                      address);
  }
  ScopedEnv wrong("HTTP_PROXY", "http://someone:not-the-password@" + address);
  EXPECT_EQ(error_of(get(url)),
            url + ": the proxy http://" + address + " refused the user name and password given in HTTP_PROXY");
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

// Both builds follow a Location the same way: resolved against the URL that
// answered (dot segments removed), its fragment kept in the URL but never
// sent, nor the first URL's.
TEST(HttpClient, FollowsARelativeRedirectAndSendsNoFragment) {
  LoopbackServer server([](const std::string& head) {
    const std::string path = request_path(head);
    if (path == "/a/b/latest.json") return LoopbackReply{{http_response(302, "", "Location: ../c/./x.json#part\r\n")}};
    if (path == "/a/c/x.json") return LoopbackReply{{http_response(200, "arrived")}};
    return LoopbackReply{{http_response(404, "not here")}};
  });
  auto response = get(server.url("/a/b/latest.json#top"));
  ASSERT_TRUE(response) << response.error().render();
  EXPECT_EQ(response->final_url.text(), server.url("/a/c/x.json#part"));
  EXPECT_EQ(read_all(*response->body).value_or(""), "arrived");
  std::vector<std::string> paths;
  for (const auto& head : server.requests()) paths.push_back(request_path(head));
  EXPECT_EQ(paths, (std::vector<std::string>{"/a/b/latest.json", "/a/c/x.json"}));
}

}  // namespace
}  // namespace vesko
