/*
 * Lists the machine's network adapters with their unicast addresses through the IP Helper API, and
 * finds which local address the system would use to reach a remote one. Both paths turn Winsock
 * socket addresses into IpAddress values through one shared converter, which drops every family
 * other than IPv4 and IPv6. The route lookup starts Winsock before opening its socket; the adapter
 * listing opens no socket.
 */
#include "platform/network_interfaces.h"

// winsock2.h must come before windows.h, which win32_error.h includes, and before
// iphlpapi.h, which needs its types.
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format off
#include <iphlpapi.h>
// clang-format on

#include <cstring>
#include <mutex>

#include "platform/win32/guards.h"
#include "platform/win32/win32_error.h"

namespace tarnwick::platform {
namespace {

// Wraps the calling thread's last Winsock error with the operation's name; call it right after the
// failing socket call, before anything else can change that error.
base::Error socketError(std::string_view operation) {
  return base::Error::system(operation, std::error_code(WSAGetLastError(), std::system_category()));
}

// Copies into a typed struct instead of casting the pointer, so the caller's buffer needs no
// particular alignment. A null pointer or any other family gives no address.
std::optional<IpAddress> fromSockaddr(const sockaddr* address) {
  if (address == nullptr) return std::nullopt;
  if (address->sa_family == AF_INET) {
    sockaddr_in v4{};
    std::memcpy(&v4, address, sizeof v4);
    std::uint8_t octets[4];
    std::memcpy(octets, &v4.sin_addr, 4);
    return IpAddress::fromIpv4(octets);
  }
  if (address->sa_family == AF_INET6) {
    sockaddr_in6 v6{};
    std::memcpy(&v6, address, sizeof v6);
    IpAddress result;
    // The IPv6 bytes are copied whole, in network order, into the 16-byte address.
    std::memcpy(result.bytes.data(), &v6.sin6_addr, 16);
    return result;
  }
  return std::nullopt;
}

}  // namespace

base::Result<std::vector<NetworkInterface>> listNetworkInterfaces() {
  constexpr ULONG kFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  // Size is read and written by the call: on ERROR_BUFFER_OVERFLOW it holds the size needed, which
  // the next attempt allocates. After four overflows the loop stops and the overflow is reported
  // as an error.
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG status = ERROR_BUFFER_OVERFLOW;
  // The table can grow between the size query and the read; a few tries settle it.
  for (int attempt = 0; attempt < 4 && status == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    status =
        GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  // A machine with no adapters is not an error; it gives an empty list.
  if (status == ERROR_NO_DATA) return std::vector<NetworkInterface>{};
  if (status != ERROR_SUCCESS) return base::fail(win32::systemError("GetAdaptersAddresses", status));
  std::vector<NetworkInterface> interfaces;
  // The buffer holds a linked list of adapter records that point into the same buffer, so the
  // buffer must outlive this loop.
  for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
       adapter = adapter->Next) {
    NetworkInterface entry;
    entry.name = adapter->FriendlyName != nullptr ? win32::narrow(adapter->FriendlyName) : std::string();
    entry.up = adapter->OperStatus == IfOperStatusUp;
    entry.loopback = adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
    for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr; unicast = unicast->Next) {
      // Addresses of other families are skipped, so an adapter can end up with no addresses.
      if (auto address = fromSockaddr(unicast->Address.lpSockaddr)) entry.addresses.push_back(*address);
    }
    interfaces.push_back(std::move(entry));
  }
  return interfaces;
}

// Connecting a UDP socket sends nothing, but it makes the system choose a route and bind the
// matching local address, which getsockname then reports.
base::Result<IpAddress> udpRouteLocalAddress(const IpAddress& remote, std::uint16_t port) {
  if (auto started = win32::startWinsock(); !started) return base::fail(started.error());
  bool v4 = remote.isIpv4();
  win32::SocketGuard socket{::socket(v4 ? AF_INET : AF_INET6, SOCK_DGRAM, IPPROTO_UDP)};
  if (socket.get() == INVALID_SOCKET) return base::fail(socketError("socket"));
  sockaddr_storage target{};
  int targetLength = 0;
  if (v4) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // For IPv4 the address sits in the last four of IpAddress's sixteen bytes.
    std::memcpy(&address.sin_addr, remote.bytes.data() + 12, 4);
    std::memcpy(&target, &address, sizeof address);
    targetLength = sizeof address;
  } else {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    std::memcpy(&address.sin6_addr, remote.bytes.data(), 16);
    std::memcpy(&target, &address, sizeof address);
    targetLength = sizeof address;
  }
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&target), targetLength) != 0) {
    return base::fail(socketError("connect"));
  }
  sockaddr_storage local{};
  int localLength = sizeof local;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&local), &localLength) != 0) {
    return base::fail(socketError("getsockname"));
  }
  auto address = fromSockaddr(reinterpret_cast<const sockaddr*>(&local));
  if (!address) return base::fail("getsockname: unexpected address family");
  return *address;
}

}  // namespace tarnwick::platform
