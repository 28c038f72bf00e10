#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Blocking TCP sockets, just enough for the stand-in's mixed proxy.
namespace fake_engine::net {

using Socket = std::intptr_t;
inline constexpr Socket kInvalidSocket = -1;

// Prepares the socket library; call once before anything else.
void initialise();

// A listening socket on host:port, or kInvalidSocket with `error` filled in.
Socket listenOn(const std::string& host, std::uint16_t port, std::string& error);
Socket acceptFrom(Socket listener);
// A connection to host:port (names are looked up), or kInvalidSocket.
Socket connectTo(const std::string& host, std::uint16_t port);

// Bytes received, 0 at the end of the stream, negative on error.
long receiveSome(Socket socket, char* buffer, std::size_t size);
bool sendAll(Socket socket, const char* data, std::size_t size);
void shutdownSending(Socket socket);
void closeSocket(Socket socket);

}  // namespace fake_engine::net
