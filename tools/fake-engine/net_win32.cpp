/*
 * Implements the blocking socket layer of net.h on Winsock, with the same contract as the POSIX
 * version. initialise must run first to start Winsock. Sockets pass to and from the shared integer
 * Socket type by casts through raw.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

#include "net.h"

namespace fake_engine::net {
namespace {

// The same lookup as on POSIX: the caller frees the list with freeaddrinfo, and an empty host
// passes nullptr.
addrinfo* resolve(const std::string& host, std::uint16_t port, bool passive) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  if (passive) hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  if (getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found) != 0) return nullptr;
  return found;
}

// Socket is a std::intptr_t, wide enough to hold a SOCKET handle, so the cast back is lossless.
SOCKET raw(Socket socket) { return static_cast<SOCKET>(socket); }

}  // namespace

// Asks for Winsock version 2.2; the other calls here need this to have run.
void initialise() {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
}

Socket listenOn(const std::string& host, std::uint16_t port, std::string& error) {
  addrinfo* found = resolve(host, port, true);
  if (found == nullptr) {
    error = "cannot resolve " + host;
    return kInvalidSocket;
  }
  // Only the first resolved address is used for listening.
  SOCKET fd = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
  // Exclusive, so a second engine on the same port fails as it would for real.
  BOOL yes = TRUE;
  setsockopt(fd, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
  if (fd == INVALID_SOCKET || bind(fd, found->ai_addr, static_cast<int>(found->ai_addrlen)) != 0 ||
      listen(fd, 64) != 0) {
    // The Winsock error number is the only detail kept in the message.
    error = "bind failed, error " + std::to_string(WSAGetLastError());
    if (fd != INVALID_SOCKET) closesocket(fd);
    freeaddrinfo(found);
    return kInvalidSocket;
  }
  // Stops processes started by this one from inheriting the listening socket, so they cannot keep
  // the port bound.
  SetHandleInformation(reinterpret_cast<HANDLE>(fd), HANDLE_FLAG_INHERIT, 0);
  freeaddrinfo(found);
  return static_cast<Socket>(fd);
}

Socket acceptFrom(Socket listener) {
  SOCKET fd = accept(raw(listener), nullptr, nullptr);
  return fd == INVALID_SOCKET ? kInvalidSocket : static_cast<Socket>(fd);
}

Socket connectTo(const std::string& host, std::uint16_t port) {
  addrinfo* found = resolve(host, port, false);
  if (found == nullptr) return kInvalidSocket;
  SOCKET connected = INVALID_SOCKET;
  // Tries each resolved address in order until one connects, closing the sockets that fail.
  for (addrinfo* entry = found; entry != nullptr && connected == INVALID_SOCKET; entry = entry->ai_next) {
    SOCKET fd = socket(entry->ai_family, entry->ai_socktype, entry->ai_protocol);
    if (fd == INVALID_SOCKET) continue;
    if (connect(fd, entry->ai_addr, static_cast<int>(entry->ai_addrlen)) == 0) {
      connected = fd;
    } else {
      closesocket(fd);
    }
  }
  freeaddrinfo(found);
  return connected == INVALID_SOCKET ? kInvalidSocket : static_cast<Socket>(connected);
}

long receiveSome(Socket socket, char* buffer, std::size_t size) {
  // recv gives SOCKET_ERROR, which is -1, on failure, meeting the negative-on-error contract of
  // net.h. Unlike the POSIX version, nothing is retried here.
  return recv(raw(socket), buffer, static_cast<int>(size), 0);
}

bool sendAll(Socket socket, const char* data, std::size_t size) {
  while (size > 0) {
    int n = send(raw(socket), data, static_cast<int>(size), 0);
    // A zero or failed send ends the loop with false; a partial send moves the pointer on and
    // sends the rest.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// SD_SEND half-closes, so the peer sees end of stream while receiving stays open.
void shutdownSending(Socket socket) { shutdown(raw(socket), SD_SEND); }
void closeSocket(Socket socket) { closesocket(raw(socket)); }

}  // namespace fake_engine::net
