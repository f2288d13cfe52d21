// The portable part of the test server; the sockets are in
// loopback_socket_{posix,win32}_test.cpp.
#include "test_support/loopback_server.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace vesko::test_support {

std::string http_response(int status, std::string_view body, std::string_view extra_headers) {
  std::string text = "HTTP/1.1 " + std::to_string(status) +
                     " Whatever\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n";
  text += extra_headers;
  text += "\r\n";
  text += body;
  return text;
}

LoopbackReply proxy_wanting_credentials(const std::string& request_head) {
  if (request_head.find(PROXY_AUTHORIZATION) == std::string::npos)
    return {{http_response(407, "", "Proxy-Authenticate: Basic realm=\"vesko\"\r\n")}};
  if (request_head.starts_with("CONNECT ")) return {{http_response(502, "")}};
  return {{http_response(200, "proxied")}};
}

std::string request_path(std::string_view head) {
  const auto start = head.find(' ');
  if (start == std::string_view::npos) return {};
  const auto end = head.find(' ', start + 1);
  return std::string(head.substr(start + 1, end - start - 1));
}

struct LoopbackServer::State {
  Handler handler;
  socket_ops::Socket listener = socket_ops::INVALID;
  int port = 0;
  std::atomic<bool> stopping{false};
  mutable std::mutex mutex;
  std::vector<std::string> requests;
  std::vector<std::thread> connections;
  std::thread acceptor;

  void serve(socket_ops::Socket connection) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && !stopping) {
      if (!socket_ops::wait_readable(connection, std::chrono::milliseconds(20))) continue;
      const long n = socket_ops::receive(connection, buffer, sizeof buffer);
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    if (!stopping) {
      {
        std::lock_guard lock(mutex);
        requests.push_back(head);
      }
      const LoopbackReply reply = handler(head);
      for (std::size_t i = 0; i < reply.pieces.size() && !stopping; ++i) {
        if (i > 0) std::this_thread::sleep_for(reply.pause);
        if (!socket_ops::send_all(connection, reply.pieces[i])) break;
      }
      while (reply.hold_open && !stopping) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    socket_ops::close_socket(connection);
  }
};

LoopbackServer::LoopbackServer(Handler handler) : state_(std::make_shared<State>()) {
  state_->handler = std::move(handler);
  state_->listener = socket_ops::listen_loopback(state_->port);
  State* state = state_.get();
  state_->acceptor = std::thread([state] {
    while (!state->stopping) {
      if (!socket_ops::wait_readable(state->listener, std::chrono::milliseconds(20))) continue;
      const auto connection = socket_ops::accept_connection(state->listener);
      if (connection == socket_ops::INVALID) continue;
      std::lock_guard lock(state->mutex);
      state->connections.emplace_back([state, connection] { state->serve(connection); });
    }
  });
}

LoopbackServer::~LoopbackServer() {
  state_->stopping = true;
  state_->acceptor.join();
  for (auto& connection : state_->connections) connection.join();
  socket_ops::close_socket(state_->listener);
}

std::string LoopbackServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(state_->port) + std::string(path);
}

std::vector<std::string> LoopbackServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

}  // namespace vesko::test_support
