// What libcurl makes of a proxy that answers CONNECT with a failure. Wine's
// WinHTTP does not look at that answer (it goes on to the TLS handshake and
// fails there), so this runs natively only.
#include "platform/http.h"

#include <gtest/gtest.h>

#include "test_support/loopback_server.h"
#include "test_support/scoped_env.h"

namespace vesko::platform {
namespace {

using namespace std::chrono_literals;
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

}  // namespace
}  // namespace vesko::platform
