/*
 * Implements the blocking socket layer of net.h on POSIX. Names are looked up with getaddrinfo,
 * and each socket created here is close-on-exec so it does not pass into child processes. Calls
 * interrupted by a signal are retried in accept, receive and send.
 */
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "net.h"

namespace fake_engine::net {
namespace {

// Returns a list the caller must free with freeaddrinfo, or nullptr on failure. An empty host
// passes nullptr, which with AI_PASSIVE means the wildcard address for listening and the loopback
// address otherwise.
addrinfo* resolve(const std::string& host, std::uint16_t port, bool passive) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  if (passive) hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  if (::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found) != 0) return nullptr;
  return found;
}

}  // namespace

// Ignoring SIGPIPE turns writes to a closed peer into errors instead of ending the process.
// sendAll also passes MSG_NOSIGNAL.
void initialise() { ::signal(SIGPIPE, SIG_IGN); }

Socket listenOn(const std::string& host, std::uint16_t port, std::string& error) {
  addrinfo* found = resolve(host, port, true);
  if (found == nullptr) {
    error = "cannot resolve " + host;
    return kInvalidSocket;
  }
  // Only the first resolved address is used for listening.
  int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
  // SO_REUSEADDR lets a new process bind a port whose earlier connections are still in TIME_WAIT.
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (fd < 0 || ::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, 64) != 0) {
    error = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    ::freeaddrinfo(found);
    return kInvalidSocket;
  }
  ::freeaddrinfo(found);
  return fd;
}

Socket acceptFrom(Socket listener) {
  for (;;) {
    // Retries when a signal interrupts the call or a client aborts before it is accepted; any
    // other error gives kInvalidSocket.
    int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno != EINTR && errno != ECONNABORTED) return kInvalidSocket;
  }
}

Socket connectTo(const std::string& host, std::uint16_t port) {
  addrinfo* found = resolve(host, port, false);
  if (found == nullptr) return kInvalidSocket;
  int connected = -1;
  // Tries each resolved address in order and stops at the first that connects; sockets that fail
  // to connect are closed.
  for (addrinfo* entry = found; entry != nullptr && connected < 0; entry = entry->ai_next) {
    int fd = ::socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, entry->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, entry->ai_addr, entry->ai_addrlen) == 0) {
      connected = fd;
    } else {
      ::close(fd);
    }
  }
  ::freeaddrinfo(found);
  return connected < 0 ? kInvalidSocket : connected;
}

long receiveSome(Socket socket, char* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::recv(static_cast<int>(socket), buffer, size, 0);
    // Only an interrupted recv is retried; 0 (end of stream) and other errors go back to the
    // caller.
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

bool sendAll(Socket socket, const char* data, std::size_t size) {
  while (size > 0) {
    // send may write fewer bytes than asked, so the loop moves through the buffer until all of it
    // is sent.
    ssize_t n = ::send(static_cast<int>(socket), data, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Half-close: the peer reads end of stream while this side can still receive.
void shutdownSending(Socket socket) { ::shutdown(static_cast<int>(socket), SHUT_WR); }
void closeSocket(Socket socket) { ::close(static_cast<int>(socket)); }

}  // namespace fake_engine::net
