/*
 * Reports the machine's network interfaces and the local address the kernel would use to reach a
 * remote host. Both turn socket addresses into IpAddress values through fromSockaddr, which
 * accepts only IPv4 and IPv6 and passes over other families. Each failure carries errno through
 * socketError.
 */
#include "platform/network_interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/guards.h"

namespace tarnwick::platform {
namespace {

base::Error socketError(std::string_view operation) {
  return base::Error::system(operation, std::error_code(errno, std::generic_category()));
}

// The sockaddr is copied into the family's own struct rather than cast, so reading sin_addr or
// sin6_addr needs no aliasing through the generic pointer. A null address, such as an entry that
// has none, gives no result.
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
    // Only the sixteen address bytes are kept; the port, flow label and scope id are dropped.
    std::memcpy(result.bytes.data(), &v6.sin6_addr, 16);
    return result;
  }
  return std::nullopt;
}

}  // namespace

base::Result<std::vector<NetworkInterface>> listNetworkInterfaces() {
  ifaddrs* list = nullptr;
  // On failure no list was allocated, so there is nothing to free.
  if (::getifaddrs(&list) != 0) return base::fail(socketError("getifaddrs"));
  std::vector<NetworkInterface> interfaces;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_name == nullptr) continue;
    // getifaddrs gives one entry per address; gather them under their interface, keeping
    // the order in which interfaces first appear.
    NetworkInterface* target = nullptr;
    // Names from one getifaddrs call are unique per interface, so at most one entry matches, and
    // the missing break changes nothing.
    for (auto& known : interfaces) {
      if (known.name == entry->ifa_name) target = &known;
    }
    if (target == nullptr) {
      interfaces.push_back(
          {entry->ifa_name, (entry->ifa_flags & IFF_UP) != 0, (entry->ifa_flags & IFF_LOOPBACK) != 0, {}});
      // A push_back may move earlier elements, but target is found again on every entry, so it
      // never points at a moved element.
      target = &interfaces.back();
    }
    // An entry whose address is absent or of another family still creates its interface, with no
    // address added.
    if (auto address = fromSockaddr(entry->ifa_addr)) target->addresses.push_back(*address);
  }
  ::freeifaddrs(list);
  return interfaces;
}

// Connecting a UDP socket sends nothing. It only makes the kernel choose a route and a source
// address, which getsockname then reports. The socket guard closes the descriptor on every return
// path.
base::Result<IpAddress> udpRouteLocalAddress(const IpAddress& remote, std::uint16_t port) {
  bool v4 = remote.isIpv4();
  FileDescriptorGuard socket{::socket(v4 ? AF_INET : AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  if (socket.get() < 0) return base::fail(socketError("socket"));
  sockaddr_storage target{};
  socklen_t targetLength = 0;
  if (v4) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // The IPv4 address is taken from the last four of the sixteen bytes.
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
  socklen_t localLength = sizeof local;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&local), &localLength) != 0) {
    return base::fail(socketError("getsockname"));
  }
  auto address = fromSockaddr(reinterpret_cast<const sockaddr*>(&local));
  if (!address) return base::fail("getsockname: unexpected address family");
  return *address;
}

}  // namespace tarnwick::platform
