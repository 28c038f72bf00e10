/*
 * Tells whether a TCP connection to a numeric address and port can be opened within a timeout.
 * tcpConnects starts Winsock, resolves the host and port without any name lookup, and hands each
 * resulting address in turn to connectOne, stopping at the first that connects. connectOne makes
 * the socket non-blocking so that select, not the system's own connect timeout, bounds the wait.
 */
#include "platform/tcp_probe.h"

#include <winsock2.h>
#include <ws2tcpip.h>
// The socket headers must come before windows.h.
#include <windows.h>

#include <string>

#include "platform/win32/guards.h"

namespace tarnwick::platform {
namespace {

bool connectOne(const addrinfo& address, std::chrono::milliseconds timeout) {
  win32::SocketGuard socket(::socket(address.ai_family, SOCK_STREAM, IPPROTO_TCP));
  const SOCKET handle = socket.get();
  if (handle == INVALID_SOCKET) return false;
  u_long nonBlocking = 1;
  bool connected = false;
  // If the socket cannot be made non-blocking, no connect is tried and the result is false.
  if (::ioctlsocket(handle, FIONBIO, &nonBlocking) == 0) {
    if (::connect(handle, address.ai_addr, static_cast<int>(address.ai_addrlen)) == 0) {
      connected = true;
    } else if (WSAGetLastError() == WSAEWOULDBLOCK) {
      fd_set writable;
      fd_set failed;
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      FD_SET(handle, &writable);
      FD_SET(handle, &failed);
      // The timeout is split into seconds and microseconds for select: 1500 ms gives 1 s and
      // 500000 us.
      timeval limit{static_cast<long>(timeout.count() / 1000), static_cast<long>((timeout.count() % 1000) * 1000)};
      // Winsock ignores the first argument of select and reports a failed connect in the except
      // set, so success needs the socket to be writable and SO_ERROR to be zero.
      if (::select(0, nullptr, &writable, &failed, &limit) > 0 && FD_ISSET(handle, &writable)) {
        int error = 0;
        int length = sizeof error;
        connected =
            ::getsockopt(handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) == 0 && error == 0;
      }
    }
  }
  return connected;
}

}  // namespace

bool tcpConnects(std::string_view host, std::uint16_t port, std::chrono::milliseconds timeout) {
  if (!win32::startWinsock()) return false;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // With the numeric flags, a host name, unlike an address literal, fails here instead of being
  // looked up.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string name(host);
  std::string service = std::to_string(port);
  if (::getaddrinfo(name.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) return false;
  bool connected = false;
  for (addrinfo* entry = found; entry != nullptr && !connected; entry = entry->ai_next) {
    connected = connectOne(*entry, timeout);
  }
  ::freeaddrinfo(found);
  return connected;
}

}  // namespace tarnwick::platform
