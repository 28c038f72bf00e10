#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// How the three values of a proxy Store (on/off, server, bypass list, in the forms the
// Windows setting uses) map onto the per-protocol proxy settings of Linux desktops. Pure
// text work, shared by the GNOME and KDE stores and tested on both targets.
namespace tarnwick::sysproxy::desktop_settings {

// A host and port as a desktop keeps them apart.
struct HostPort {
  std::string host;
  int port = 0;
  bool operator==(const HostPort&) const = default;
};

// One proxy per protocol; an empty host means none for that protocol.
struct Endpoints {
  HostPort http;
  HostPort https;
  HostPort socks;
  bool operator==(const Endpoints&) const = default;
};

// "host:port", "[v6]:port"; nothing when there is no port in range or no host.
std::optional<HostPort> parseHostPort(std::string_view text);
// The reverse, with brackets around an IPv6 address.
std::string formatHostPort(const HostPort& endpoint);

// The server text of the store: "host:port" when one proxy serves all three protocols,
// otherwise "http=host:port;https=host:port;socks=host:port" for those that have one
// (the Windows setting's per-protocol form); empty when there is none.
std::string serverText(const Endpoints& endpoints);
// The reverse: a bare "host:port" serves all three protocols; the per-protocol form sets
// the protocols it names and leaves the others without a proxy. Unknown protocols and
// unreadable parts are skipped.
Endpoints endpointsOf(std::string_view server);

// The ";"-separated bypass list as host patterns desktops understand: "<local>" (plain
// host names, which no desktop setting can express) is dropped and address wildcards
// such as "192.168.*" become networks ("192.168.0.0/16"); other entries stay as written.
std::vector<std::string> bypassHosts(std::string_view bypassList);

// KDE keeps a proxy as "scheme://host port"; older files have "scheme://host:port".
std::string kdeProxyValue(std::string_view scheme, const HostPort& endpoint);
std::optional<HostPort> parseKdeProxyValue(std::string_view value);

// Which desktop settings XDG_CURRENT_DESKTOP (a ":"-separated list) names.
enum class DesktopFamily { None, Gnome, Kde };
DesktopFamily desktopFamily(std::string_view currentDesktop);

}  // namespace tarnwick::sysproxy::desktop_settings
