// What libcurl makes of a proxy that answers CONNECT, and libcurl's own
// environment rules kept out. Wine's WinHTTP does not look at the answer to
// CONNECT (it goes on to the TLS handshake and fails there), so these run
// natively only.
#include "platform/http.h"

#include <gtest/gtest.h>

#include "test_support/loopback_server.h"
#include "test_support/scoped_env.h"

namespace vesko::platform {
namespace {

using namespace std::chrono_literals;
using test_support::http_response;
using test_support::LoopbackReply;
using test_support::LoopbackServer;
using test_support::ScopedEnv;

TEST(HttpClientPosix, AProxyThatRefusesTheTunnelSaysSo) {
  auto client = new_http_client(HttpClientSettings{
      .user_agent = "vesko-setup", .limits = {.exchange = 10s}, .redirect_refusal = {}});
  ASSERT_TRUE(client);
  for (const char* answer : {"407 Proxy Authentication Required", "502 Bad Gateway"}) {
    LoopbackServer refusing([&](const std::string&) {
      return LoopbackReply{{"HTTP/1.1 " + std::string(answer) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"}};
    });
    const std::string address = refusing.url("").substr(7);
    ScopedEnv lower("https_proxy", std::nullopt);
    ScopedEnv https_proxy("HTTPS_PROXY", address);
    const std::string target = "https://downloads.vesko.invalid/latest.json";
    auto response = (*client)->get(target, BodyLimit::WholeExchange);
    ASSERT_FALSE(response) << answer;
    EXPECT_EQ(response.error().render(), target + ": the proxy http://" + address +
                                             " refused the connection (status code " +
                                             std::string(answer).substr(0, 3) + ")");
    ASSERT_EQ(refusing.requests().size(), 1u);
    EXPECT_TRUE(refusing.requests()[0].starts_with("CONNECT downloads.vesko.invalid:443 HTTP/1.1\r\n"));
  }
}

// The credentials named with the proxy go to it with CONNECT, and never
// into a message.
TEST(HttpClientPosix, GivesTheTunnelsProxyTheCredentialsTheEnvironmentNames) {
  auto client = new_http_client(HttpClientSettings{
      .user_agent = "vesko-setup", .limits = {.exchange = 10s}, .redirect_refusal = {}});
  ASSERT_TRUE(client);
  LoopbackServer proxy(test_support::proxy_wanting_credentials);
  const std::string address = proxy.url("").substr(7);
  ScopedEnv lower("https_proxy", std::nullopt);
  ScopedEnv https_proxy("HTTPS_PROXY", "http://" + std::string(test_support::PROXY_CREDENTIALS_IN_URL) + "@" + address);
  const std::string target = "https://downloads.vesko.invalid/latest.json";
  auto response = (*client)->get(target, BodyLimit::WholeExchange);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().render(),
            target + ": the proxy http://" + address + " refused the connection (status code 502)");
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_TRUE(proxy.requests()[0].starts_with("CONNECT downloads.vesko.invalid:443 HTTP/1.1\r\n"));
  EXPECT_NE(proxy.requests()[0].find(test_support::PROXY_AUTHORIZATION), std::string::npos) << proxy.requests()[0];
}

// Only the program's own NO_PROXY rules apply: libcurl would take no_proxy
// before NO_PROXY, and so bypass the proxy here.
TEST(HttpClientPosix, NoRulesButTheProgramsOwnBypassTheProxy) {
  auto client = new_http_client(HttpClientSettings{
      .user_agent = "vesko-setup", .limits = {.exchange = 10s}, .redirect_refusal = {}});
  ASSERT_TRUE(client);
  LoopbackServer server([](const std::string&) { return LoopbackReply{{http_response(200, "direct")}}; });
  LoopbackServer proxy([](const std::string&) { return LoopbackReply{{http_response(200, "proxied")}}; });
  ScopedEnv lower("http_proxy", std::nullopt);
  ScopedEnv http_proxy("HTTP_PROXY", proxy.url("").substr(7));
  ScopedEnv upper_list("NO_PROXY", "other.invalid");
  ScopedEnv lower_list("no_proxy", "127.0.0.1");
  auto response = (*client)->get(server.url("/x"), BodyLimit::WholeExchange);
  ASSERT_TRUE(response) << response.error().render();
  EXPECT_EQ(read_all(*response->body).value_or(""), "proxied");
}

}  // namespace
}  // namespace vesko::platform
