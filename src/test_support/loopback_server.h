#pragma once
// For tests: a tiny HTTP server on 127.0.0.1 that answers every request with
// what a handler returns, sent in pieces with pauses, and can hold a
// connection open to play a stalled server.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vesko::test_support {

struct LoopbackReply {
  std::vector<std::string> pieces;     // sent one after another
  std::chrono::milliseconds pause{0};  // before every piece after the first
  bool hold_open = false;              // keep the connection until the server stops
};

// A complete response with Content-Length and "Connection: close".
std::string http_response(int status, std::string_view body, std::string_view extra_headers = {});
// The path of a request ("/x" from "GET /x HTTP/1.1").
std::string request_path(std::string_view request_head);

// A proxy that wants the user "vesko user" with the password "p@ss:w%rd":
// a request that carries them (Basic) is answered for its server with 200
// "proxied", a CONNECT with 502 (the tunnel itself is not the point); any
// request without them with 407 and a Basic challenge.
LoopbackReply proxy_wanting_credentials(const std::string& request_head);
// Those credentials as a proxy URL writes them, percent-encoded, before "@".
inline constexpr std::string_view PROXY_CREDENTIALS_IN_URL = "vesko%20user:p%40ss%3Aw%25rd";
inline constexpr std::string_view PROXY_PASSWORD = "p@ss:w%rd";
// The header line that carries them ("vesko user:p@ss:w%rd" in base64).
inline constexpr std::string_view
    PROXY_AUTHORIZATION = "\r\nProxy-Authorization: Basic dmVza28gdXNlcjpwQHNzOnclcmQ=\r\n";

class LoopbackServer {
 public:
  using Handler = std::function<LoopbackReply(const std::string& request_head)>;
  explicit LoopbackServer(Handler handler);
  LoopbackServer(const LoopbackServer&) = delete;
  ~LoopbackServer();

  // "http://127.0.0.1:{port}{path}"
  std::string url(std::string_view path) const;
  // The heads of the requests received so far, in order.
  std::vector<std::string> requests() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The sockets underneath, once per platform.
namespace socket_ops {
using Socket = std::intptr_t;
inline constexpr Socket INVALID = -1;
// Listens on 127.0.0.1 at a free port.
Socket listen_loopback(int& port);
// Waits up to the limit for the socket to be readable (or for a connection).
bool wait_readable(Socket socket, std::chrono::milliseconds limit);
Socket accept_connection(Socket listener);
// Bytes received; 0 at the end, below 0 on failure.
long receive(Socket socket, char* buffer, std::size_t size);
bool send_all(Socket socket, std::string_view bytes);
void close_socket(Socket socket);
}  // namespace socket_ops

}  // namespace vesko::test_support
