/*
 * Runs a mixed HTTP and SOCKS5 proxy that connects each request straight to its target.
 * startMixedProxy binds the listener and starts an accept loop on a detached thread, and each
 * accepted socket gets its own detached thread running serve. serve reads one byte to choose
 * SOCKS5 or HTTP. Once the upstream connection is made, both handlers end in relay, which copies
 * bytes both ways until both directions have ended. Connections share no state with one another.
 */
#include "mixed_proxy.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "base/text.h"
#include "base/url.h"
#include "net.h"
#include "runtime_file.h"

namespace fake_engine {
namespace {

namespace base = tarnwick::base;

// Limit on an HTTP request head. It is checked before each read of up to 4096 bytes, so a head can
// grow to just over 65536 + 4096 bytes before it is refused.
constexpr std::size_t kMaxHead = 65536;

// Receives exactly `size` bytes.
bool receiveExactly(net::Socket socket, char* buffer, std::size_t size) {
  // Loops because receiveSome may return fewer bytes than asked. An end of stream or an error
  // before all bytes arrive gives false, and the buffer then holds only part of the data.
  while (size > 0) {
    long n = net::receiveSome(socket, buffer, size);
    if (n <= 0) return false;
    buffer += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Copies one direction until it ends, then passes the end on.
void pump(net::Socket from, net::Socket to) {
  char buffer[16384];
  for (;;) {
    long n = net::receiveSome(from, buffer, sizeof buffer);
    // Stops at the end of the stream, on a receive error, or when the other side no longer takes
    // data. In each case the destination's sending half is then shut down so its peer sees the
    // end.
    if (n <= 0 || !net::sendAll(to, buffer, static_cast<std::size_t>(n))) break;
  }
  net::shutdownSending(to);
}

// Copies client to upstream on a second thread and upstream to client on this one. Each pump
// half-closes its destination when its source ends, so one side finishing does not cut off data
// still flowing the other way. The join makes sure both copies are done before upstream is closed;
// serve closes the client socket afterwards.
void relay(net::Socket client, net::Socket upstream) {
  std::thread upward(pump, client, upstream);
  pump(upstream, client);
  upward.join();
  net::closeSocket(upstream);
}

// Serves SOCKS5 CONNECT with no authentication. serve has already consumed the version byte, so
// reading starts at the method count.
void serveSocks(net::Socket client) {
  unsigned char greeting[2];
  // greeting[1] gets the number of offered methods, at most 255, so the methods buffer always
  // holds them all.
  if (!receiveExactly(client, reinterpret_cast<char*>(greeting + 1), 1)) return;
  char methods[255];
  if (!receiveExactly(client, methods, greeting[1])) return;
  // Version 5 and method 0 (no authentication), whatever methods the client offered.
  const char accept[2] = {5, 0};
  if (!net::sendAll(client, accept, 2)) return;

  unsigned char request[4];
  // Request header: version, command, a reserved byte and the address type.
  if (!receiveExactly(client, reinterpret_cast<char*>(request), 4) || request[0] != 5) return;
  std::string host;
  if (request[3] == 1) {
    unsigned char address[4];
    if (!receiveExactly(client, reinterpret_cast<char*>(address), 4)) return;
    host = std::to_string(address[0]) + "." + std::to_string(address[1]) + "." + std::to_string(address[2]) + "." +
           std::to_string(address[3]);
  } else if (request[3] == 3) {
    // Address type 3: a length byte followed by that many bytes of host name, which connectTo
    // looks up later.
    unsigned char length = 0;
    if (!receiveExactly(client, reinterpret_cast<char*>(&length), 1)) return;
    host.resize(length);
    if (!receiveExactly(client, host.data(), length)) return;
  } else if (request[3] == 4) {
    unsigned char address[16];
    if (!receiveExactly(client, reinterpret_cast<char*>(address), 16)) return;
    char text[48];
    // Address type 4: eight 16-bit groups in hex with no zero compression, so the loopback address
    // becomes "0:0:0:0:0:0:0:1".
    std::snprintf(text, sizeof text, "%x:%x:%x:%x:%x:%x:%x:%x", address[0] << 8 | address[1],
                  address[2] << 8 | address[3], address[4] << 8 | address[5], address[6] << 8 | address[7],
                  address[8] << 8 | address[9], address[10] << 8 | address[11], address[12] << 8 | address[13],
                  address[14] << 8 | address[15]);
    host = text;
  } else {
    return;
  }
  unsigned char portBytes[2];
  if (!receiveExactly(client, reinterpret_cast<char*>(portBytes), 2)) return;
  // Big-endian, so bytes 0x1F 0x90 give 8080.
  auto port = static_cast<std::uint16_t>(portBytes[0] << 8 | portBytes[1]);

  // Reply with address type 1 and an all-zero address and port. Only the status byte at index 1
  // changes between the cases below.
  char reply[10] = {5, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  // Only command 1 (CONNECT) is served. The whole request is still read before the refusal is
  // sent.
  if (request[1] != 1) {
    reply[1] = 7;  // command not supported
    net::sendAll(client, reply, sizeof reply);
    return;
  }
  net::Socket upstream = net::connectTo(host, port);
  if (upstream == net::kInvalidSocket) {
    reply[1] = 5;  // connection refused
    net::sendAll(client, reply, sizeof reply);
    return;
  }
  if (!net::sendAll(client, reply, sizeof reply)) {
    net::closeSocket(upstream);
    return;
  }
  relay(client, upstream);
}

void answer(net::Socket client, const char* status) {
  std::string response = std::string("HTTP/1.1 ") + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  net::sendAll(client, response.data(), response.size());
}

// Handles an HTTP proxy request whose first byte serve has already read. It reads until the blank
// line that ends the head, so bytes sent after the head may already sit in head.
void serveHttp(net::Socket client, char first) {
  std::string head(1, first);
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (head.size() > kMaxHead) return answer(client, "431 Request Header Fields Too Large");
    long n = net::receiveSome(client, buffer, sizeof buffer);
    if (n <= 0) return;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  std::size_t lineEnd = head.find("\r\n");
  // The request line must split into exactly three words: method, target and version.
  auto words = base::split(std::string_view(head).substr(0, lineEnd), ' ');
  if (words.size() != 3) return answer(client, "400 Bad Request");
  std::string method(words[0]);
  std::string target(words[1]);

  if (method == "CONNECT") {
    std::string host;
    std::uint16_t port = 0;
    if (!splitHostPort(target, host, port)) return answer(client, "400 Bad Request");
    net::Socket upstream = net::connectTo(host, port);
    if (upstream == net::kInvalidSocket) return answer(client, "502 Bad Gateway");
    const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
    // Bytes the client sent after the head that arrived in the same reads go upstream first, so
    // none are lost before relay takes over.
    std::string early = head.substr(head.find("\r\n\r\n") + 4);
    if (!net::sendAll(client, established.data(), established.size()) ||
        !net::sendAll(upstream, early.data(), early.size())) {
      net::closeSocket(upstream);
      return;
    }
    return relay(client, upstream);
  }

  // An absolute-form request: sent on in origin form, the rest of the stream unchanged.
  auto url = base::parseUrl(target);
  // Any scheme other than http, or a target with no host, gets 400.
  if (!url || url->scheme != "http" || url->host.empty()) return answer(client, "400 Bad Request");
  std::uint16_t port = 80;
  if (url->hasExplicitPort()) {
    auto number = base::parseInt64(url->port);
    // An explicit port of 0, a negative port or one above 65535 is refused; a target with no
    // explicit port uses 80.
    if (!number || *number <= 0 || *number > 65535) return answer(client, "400 Bad Request");
    port = static_cast<std::uint16_t>(*number);
  }
  std::size_t pathStart = target.find('/', target.find("://") + 3);
  std::string originForm = pathStart == std::string::npos ? "/" : target.substr(pathStart);
  net::Socket upstream = net::connectTo(url->host, port);
  if (upstream == net::kInvalidSocket) return answer(client, "502 Bad Gateway");
  // The rebuilt request line is followed by everything from the first CRLF on, so headers and any
  // body bytes already read pass through unchanged.
  std::string forwarded = method + " " + originForm + " " + std::string(words[2]) + head.substr(lineEnd);
  if (!net::sendAll(upstream, forwarded.data(), forwarded.size())) {
    net::closeSocket(upstream);
    return;
  }
  relay(client, upstream);
}

void serve(net::Socket client) {
  char first = 0;
  if (net::receiveSome(client, &first, 1) == 1) {
    // SOCKS5 begins with version byte 5; anything else is taken as the start of an HTTP request
    // line. If no byte arrives, the socket is simply closed.
    if (first == 5) {
      serveSocks(client);
    } else {
      serveHttp(client, first);
    }
  }
  // The client is closed on every path, including after relay has finished.
  net::closeSocket(client);
}

}  // namespace

bool startMixedProxy(const std::string& host, std::uint16_t port, std::string& error) {
  net::Socket listener = net::listenOn(host, port, error);
  if (listener == net::kInvalidSocket) {
    error = "listen " + host + ":" + std::to_string(port) + ": " + error;
    return false;
  }
  // The accept loop runs on a detached thread for the rest of the process, and the listener is
  // never closed.
  std::thread([listener] {
    for (;;) {
      net::Socket client = net::acceptFrom(listener);
      if (client == net::kInvalidSocket) {
        // A short pause keeps a repeatedly failing accept from spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      // One detached thread per connection; serve owns the socket and closes it.
      std::thread(serve, client).detach();
    }
  }).detach();
  return true;
}

}  // namespace fake_engine
