#include "test_support/loopback_server.h"

#include <winsock2.h>

namespace vesko::test_support::socket_ops {

Socket listen_loopback(int& port) {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) return INVALID;
  const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == INVALID_SOCKET) return INVALID;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  int length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::closesocket(listener);
    return INVALID;
  }
  port = ntohs(address.sin_port);
  return static_cast<Socket>(listener);
}

bool wait_readable(Socket socket, std::chrono::milliseconds limit) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(static_cast<SOCKET>(socket), &readable);
  timeval wait{static_cast<long>(limit.count() / 1000), static_cast<long>((limit.count() % 1000) * 1000)};
  return ::select(0, &readable, nullptr, nullptr, &wait) > 0;
}

Socket accept_connection(Socket listener) {
  const SOCKET connection = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
  return connection == INVALID_SOCKET ? INVALID : static_cast<Socket>(connection);
}

long receive(Socket socket, char* buffer, std::size_t size) {
  return ::recv(static_cast<SOCKET>(socket), buffer, static_cast<int>(size), 0);
}

bool send_all(Socket socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const int n = ::send(static_cast<SOCKET>(socket), bytes.data(), static_cast<int>(bytes.size()), 0);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void close_socket(Socket socket) {
  if (socket != INVALID) ::closesocket(static_cast<SOCKET>(socket));
}

}  // namespace vesko::test_support::socket_ops
