// The WinHTTP body reader asks for large pieces: counted through its own
// observer, since no timing shows it reliably.
#include "platform/http.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/winhttp_reads.h"
#include "test_support/loopback_server.h"

namespace vesko::platform {
namespace {

using namespace std::chrono_literals;
using test_support::LoopbackReply;
using test_support::LoopbackServer;

TEST(WinHttpBody, ABurstIsReadInAHandfulOfLargePieces) {
  constexpr std::size_t BODY = 4 * 1024 * 1024;
  constexpr std::size_t BUFFER = 1024 * 1024;
  LoopbackServer server([](const std::string&) {
    return LoopbackReply{{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(BODY) +
                          "\r\nConnection: close\r\n\r\n" + std::string(BODY, 'b')}};
  });
  auto transport = new_http_transport("vesko-setup");
  ASSERT_TRUE(transport) << transport.error().render();
  const std::string url = server.url("/burst");
  auto exchange = (*transport)
                      ->start(HttpRequest{.url = *Url::parse(url),
                                          .deadline = HttpClock::now() + 60s,
                                          .route = {.kind = ProxyChoice::Kind::Direct}});
  ASSERT_TRUE(exchange) << exchange.error().render();
  (*exchange)->set_deadline(HttpClock::now() + 60s);

  std::vector<std::pair<std::size_t, std::size_t>> reads;
  observe_winhttp_reads([&](std::size_t asked, std::size_t got) { reads.emplace_back(asked, got); });
  std::vector<char> buffer(BUFFER);
  std::size_t total = 0;
  for (;;) {
    auto n = (*exchange)->read(buffer);
    ASSERT_TRUE(n) << n.error().render();
    if (*n == 0) break;
    total += *n;
  }
  observe_winhttp_reads({});

  EXPECT_EQ(total, BODY);
  // The first read takes what is on hand and sets the pace; after it, reads
  // fill the whole buffer (not the few kilobytes a network read brings).
  EXPECT_LE(reads.size(), 8u);
  std::size_t full = 0;
  for (const auto& [asked, got] : reads) full += got == BUFFER ? 1 : 0;
  EXPECT_GE(full, 2u);
}

}  // namespace
}  // namespace vesko::platform
