#include "platform/http.h"

#include <gtest/gtest.h>

#include <array>

#include "test_support/loopback_server.h"

namespace vesko::platform {
namespace {

using namespace std::chrono_literals;
using test_support::http_response;
using test_support::LoopbackReply;
using test_support::LoopbackServer;
using test_support::request_path;

std::unique_ptr<HttpClient> client(std::chrono::milliseconds limit = 10s) {
  auto made = new_http_client(HttpClientSettings{
      .user_agent = "vesko-setup",
      .time_limit = limit,
      .allow_redirect = [](std::string_view url) { return url.starts_with("http://127.0.0.1:"); },
  });
  EXPECT_TRUE(made);
  return std::move(*made);
}

std::string error_of(const Result<HttpResponse>& response) {
  return response ? "<success>" : response.error().render();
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
  auto response = client()->get(server.url("/big"));
  ASSERT_TRUE(response) << response.error().render();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->final_url, server.url("/big"));
  auto body = read_http_body(*response->body);
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, big);
  std::array<char, 16> more;
  EXPECT_EQ(response->body->read(more).value_or(99), 0u);  // the end stays the end
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_NE(server.requests()[0].find("\r\nUser-Agent: vesko-setup\r\n"), std::string::npos) << server.requests()[0];
}

TEST(HttpClient, AStatusOf400OrAboveIsAFailure) {
  LoopbackServer server([](const std::string& head) {
    const std::string path = request_path(head);
    if (path == "/moved") return LoopbackReply{{http_response(302, "", "Location: /gone\r\n")}};
    if (path == "/teapot") return LoopbackReply{{http_response(399, "odd but fine")}};
    return LoopbackReply{{http_response(404, "not here")}};
  });
  EXPECT_EQ(error_of(client()->get(server.url("/gone"))), server.url("/gone") + ": status code 404");
  EXPECT_EQ(error_of(client()->get(server.url("/moved"))),
            server.url("/gone") + ": status code 404 (redirected from " + server.url("/moved") + ")");
  auto fine = client()->get(server.url("/teapot"));
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->status, 399);
}

TEST(HttpClient, FollowsAtMostTenRedirects) {
  LoopbackServer server([](const std::string& head) {
    const std::string path = request_path(head);  // "/hop/{n}"
    const int n = std::stoi(path.substr(5));
    if (n == 0) return LoopbackReply{{http_response(200, "arrived")}};
    return LoopbackReply{{http_response(301, "", "Location: /hop/" + std::to_string(n - 1) + "\r\n")}};
  });
  auto ten = client()->get(server.url("/hop/10"));
  ASSERT_TRUE(ten) << ten.error().render();
  EXPECT_EQ(ten->final_url, server.url("/hop/0"));
  EXPECT_EQ(read_http_body(*ten->body).value_or(""), "arrived");
  EXPECT_EQ(error_of(client()->get(server.url("/hop/11"))), server.url("/hop/11") + ": more than 10 redirects");
}

TEST(HttpClient, ARedirectLoopEnds) {
  LoopbackServer server([](const std::string&) {
    return LoopbackReply{{http_response(307, "", "Location: /loop\r\n")}};
  });
  EXPECT_EQ(error_of(client()->get(server.url("/loop"))), server.url("/loop") + ": more than 10 redirects");
  EXPECT_EQ(server.requests().size(), 11u);
}

TEST(HttpClient, ARefusedRedirectTargetIsNeverAskedFor) {
  LoopbackServer server([](const std::string&) {
    return LoopbackReply{{http_response(302, "", "Location: http://downloads.vesko.invalid/x.exe\r\n")}};
  });
  EXPECT_EQ(error_of(client()->get(server.url("/x"))),
            server.url("/x") +
                ": refusing the redirect to http://downloads.vesko.invalid/x.exe (only https is allowed)");
}

LoopbackReply slow_reply(const std::string& head) {
  const std::string path = request_path(head);
  if (path == "/silent") return LoopbackReply{{""}, 0ms, true};
  if (path == "/trickle") {
    LoopbackReply reply{{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n"}, 40ms, false};
    for (int i = 0; i < 100; ++i) reply.pieces.push_back("x");
    return reply;
  }
  return LoopbackReply{{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"version\""}, 0ms, true};
}

TEST(HttpClient, TheTimeLimitCoversWaitingForTheHead) {
  LoopbackServer server(slow_reply);
  EXPECT_EQ(error_of(client(300ms)->get(server.url("/silent"))), "timed out reading response");
}

TEST(HttpClient, TheTimeLimitCoversAStalledOrTricklingBody) {
  LoopbackServer server(slow_reply);
  for (const char* path : {"/stalled", "/trickle"}) {
    auto response = client(400ms)->get(server.url(path));
    ASSERT_TRUE(response) << path << ": " << response.error().render();
    auto body = read_http_body(*response->body);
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
  const std::string error = error_of(client()->get(url));
  EXPECT_TRUE(error.starts_with(url + ": ")) << error;
}

TEST(HttpClient, ABodyCutShortIsAFailure) {
  LoopbackServer server([](const std::string&) {
    return LoopbackReply{{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nshort"}};
  });
  auto response = client()->get(server.url("/short"));
  ASSERT_TRUE(response) << response.error().render();
  EXPECT_FALSE(read_http_body(*response->body));
}

}  // namespace
}  // namespace vesko::platform
