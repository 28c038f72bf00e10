/*
 * Checks whether a TCP port on a numeric address accepts a connection. tcpConnects turns the
 * address text into socket addresses without any name lookup, then tries each one in turn through
 * connectOne until one succeeds. connectOne opens a non-blocking socket, starts the connect, waits
 * up to the timeout for the socket to become writable, and reads SO_ERROR to learn whether the
 * connect worked. The guard closes the socket whenever connectOne returns.
 */
#include "platform/tcp_probe.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/linux/guards.h"

namespace tarnwick::platform {
namespace {

bool connectOne(const addrinfo& address, std::chrono::milliseconds timeout) {
  FileDescriptorGuard socket(::socket(address.ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  const int fd = socket.get();
  if (fd < 0) return false;
  bool connected = false;
  if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0) {
    connected = true;
  } else if (errno == EINPROGRESS) {
    pollfd entry{fd, POLLOUT, 0};
    int ready = 0;
    do {
      // A poll cut short by a signal is started again with the full timeout, so one attempt can
      // wait longer than `timeout`.
      ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready == 1) {
      int error = 0;
      socklen_t length = sizeof error;
      // Writability also marks a connect that failed, so SO_ERROR is what tells success from
      // refusal.
      connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
  }
  return connected;
}

}  // namespace

bool tcpConnects(std::string_view host, std::uint16_t port, std::chrono::milliseconds timeout) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string name(host);
  std::string service = std::to_string(port);
  if (::getaddrinfo(name.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) return false;
  bool connected = false;
  // Each address gets its own full timeout, so a host text with two addresses can take up to twice
  // `timeout`.
  for (addrinfo* entry = found; entry != nullptr && !connected; entry = entry->ai_next) {
    connected = connectOne(*entry, timeout);
  }
  ::freeaddrinfo(found);
  return connected;
}

}  // namespace tarnwick::platform
