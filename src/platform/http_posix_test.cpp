// What libcurl makes of a proxy that answers CONNECT, and libcurl's own
// environment rules and redirects kept out. Wine's WinHTTP does not look at the answer to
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

std::unique_ptr<HttpTransport> transport() {
  auto made = new_http_transport("vesko-setup");
  EXPECT_TRUE(made);
  return std::move(*made);
}

HttpRequest request(const std::string& url, ProxyChoice route) {
  return HttpRequest{*Url::parse(url), HttpClock::now() + 10s, std::move(route), {}};
}

HttpProxy proxy_at(const std::string& host_port, std::string user = "", std::string password = "") {
  return HttpProxy{host_port, std::move(user), std::move(password)};
}

TEST(HttpTransportPosix, AProxyThatRefusesTheTunnelSaysSo) {
  for (const char* answer : {"407 Proxy Authentication Required", "502 Bad Gateway"}) {
    LoopbackServer refusing([&](const std::string&) {
      return LoopbackReply{{"HTTP/1.1 " + std::string(answer) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"}};
    });
    const std::string address = refusing.url("").substr(7);
    const std::string target = "https://downloads.vesko.invalid/latest.json";
    auto response = transport()->start(request(target, {ProxyChoice::Kind::Proxy, proxy_at(address)}));
    ASSERT_FALSE(response) << answer;
    EXPECT_EQ(response.error().render(),
              target + ": the proxy http://" + address +
                  (std::string(answer).starts_with("407")
                       ? " asks for a user name and password: give them in HTTPS_PROXY as http://user:password@" +
                             address
                       : " refused the connection (status code 502)"));
    ASSERT_EQ(refusing.requests().size(), 1u);
    EXPECT_TRUE(refusing.requests()[0].starts_with("CONNECT downloads.vesko.invalid:443 HTTP/1.1\r\n"));
  }
}

// The credentials named with the proxy go to it with CONNECT, and never
// into a message.
TEST(HttpTransportPosix, GivesTheTunnelsProxyItsCredentials) {
  LoopbackServer proxy(test_support::proxy_wanting_credentials);
  const std::string address = proxy.url("").substr(7);
  const std::string target = "https://downloads.vesko.invalid/latest.json";
  auto response = transport()->start(request(
      target, {ProxyChoice::Kind::Proxy, proxy_at(address, "vesko user", std::string(test_support::PROXY_PASSWORD))}));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().render(),
            target + ": the proxy http://" + address + " refused the connection (status code 502)");
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_TRUE(proxy.requests()[0].starts_with("CONNECT downloads.vesko.invalid:443 HTTP/1.1\r\n"));
  EXPECT_NE(proxy.requests()[0].find(test_support::PROXY_AUTHORIZATION), std::string::npos) << proxy.requests()[0];
}

// Only the route the caller chose applies: libcurl would take no_proxy
// (bypassing the proxy here) or http_proxy from the environment itself.
TEST(HttpTransportPosix, TheEnvironmentDoesNotChangeTheRoute) {
  LoopbackServer server([](const std::string&) { return LoopbackReply{{http_response(200, "direct")}}; });
  LoopbackServer proxy([](const std::string&) { return LoopbackReply{{http_response(200, "proxied")}}; });
  ScopedEnv http_proxy("http_proxy", proxy.url("").substr(7));
  ScopedEnv no_proxy("no_proxy", "127.0.0.1");
  auto proxied = transport()->start(request(server.url("/x"),
                                            {ProxyChoice::Kind::Proxy, proxy_at(proxy.url("").substr(7))}));
  ASSERT_TRUE(proxied) << proxied.error().render();
  EXPECT_EQ(read_all(**proxied).value_or(""), "proxied");
  auto direct = transport()->start(request(server.url("/x"), {ProxyChoice::Kind::Direct, {}}));
  ASSERT_TRUE(direct) << direct.error().render();
  EXPECT_EQ(read_all(**direct).value_or(""), "direct");
}

// A redirect is the caller's to follow: the transport hands over its
// Location as written, relative or not.
TEST(HttpTransportPosix, HandsOverTheLocationAsWritten) {
  LoopbackServer server([](const std::string&) {
    return LoopbackReply{{http_response(302, "", "location:  ../c/x.exe \r\n")}};
  });
  auto exchange = transport()->start(request(server.url("/a/b/latest.json"), {ProxyChoice::Kind::Direct, {}}));
  ASSERT_TRUE(exchange) << exchange.error().render();
  EXPECT_EQ((*exchange)->status(), 302);
  EXPECT_EQ((*exchange)->location(), "../c/x.exe");
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace vesko::platform
