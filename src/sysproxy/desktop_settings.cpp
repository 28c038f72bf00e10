/*
 * Converts between the server and bypass texts in the Windows per-protocol form and the separate
 * host and port values that Linux desktops keep. It also picks the desktop family from
 * XDG_CURRENT_DESKTOP. serverText, endpointsOf and the KDE value helpers are built on the
 * parseHostPort and formatHostPort pair. None of these functions keeps state.
 */
#include "sysproxy/desktop_settings.h"

#include <array>
#include <cctype>

#include "base/text.h"

namespace tarnwick::sysproxy::desktop_settings {
namespace {

// "10.*", "192.168.*", "172.16.5.*": whole leading octets followed by one "*".
std::optional<std::string> networkOfWildcard(std::string_view pattern) {
  if (!pattern.ends_with(".*")) return std::nullopt;
  auto octets = base::split(pattern.substr(0, pattern.size() - 2), '.');
  if (octets.empty() || octets.size() > 3) return std::nullopt;
  std::string network;
  for (auto octet : octets) {
    auto number = base::parseInt64(octet);
    // Octets written with a sign, such as "+10", are refused even when the number is in range.
    if (!number || *number < 0 || *number > 255 || octet.starts_with('+') || octet.starts_with('-')) {
      return std::nullopt;
    }
    network += std::to_string(*number) + ".";
  }
  for (std::size_t i = octets.size(); i < 4; ++i) network += "0.";
  // Drops the trailing dot left after the fourth octet.
  network.pop_back();
  return network + "/" + std::to_string(octets.size() * 8);
}

}  // namespace

std::optional<HostPort> parseHostPort(std::string_view text) {
  text = base::trimSpace(text);
  std::string_view host;
  std::string_view port;
  if (text.starts_with('[')) {
    auto close = text.find(']');
    // The bracketed form needs ']' followed directly by ':', so "[::1]" without a port gives
    // nothing.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    // An IPv6 address without brackets has no port that can be told apart.
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  auto number = base::parseInt64(port);
  // Ports outside 1 to 65535 give nothing, and so do ports with a leading sign such as "+80".
  if (host.empty() || !number || *number < 1 || *number > 65535 || !std::isdigit(static_cast<unsigned char>(port[0]))) {
    return std::nullopt;
  }
  return HostPort{std::string(host), static_cast<int>(*number)};
}

std::string formatHostPort(const HostPort& endpoint) {
  // Any colon in the host marks it as IPv6 and brings back the brackets that parseHostPort
  // removed, so the two functions round-trip.
  if (endpoint.host.find(':') != std::string::npos) return "[" + endpoint.host + "]:" + std::to_string(endpoint.port);
  return endpoint.host + ":" + std::to_string(endpoint.port);
}

std::string serverText(const Endpoints& endpoints) {
  if (!endpoints.http.host.empty() && endpoints.http == endpoints.https && endpoints.http == endpoints.socks) {
    return formatHostPort(endpoints.http);
  }
  std::string text;
  const std::array<std::pair<std::string_view, const HostPort*>, 3> named = {
      {{"http", &endpoints.http}, {"https", &endpoints.https}, {"socks", &endpoints.socks}}};
  for (const auto& [protocol, endpoint] : named) {
    if (endpoint->host.empty()) continue;
    if (!text.empty()) text += ';';
    text += protocol;
    text += '=';
    text += formatHostPort(*endpoint);
  }
  return text;
}

Endpoints endpointsOf(std::string_view server) {
  Endpoints endpoints;
  server = base::trimSpace(server);
  // Text without "=" is the single-proxy form. If it cannot be read, all three endpoints stay
  // empty.
  if (server.find('=') == std::string_view::npos) {
    if (auto all = parseHostPort(server)) endpoints = {*all, *all, *all};
    return endpoints;
  }
  base::forEachPiece(server, ';', [&](std::string_view part) {
    auto equals = part.find('=');
    if (equals == std::string_view::npos) return;
    // Protocol names match in any case. A repeated name keeps its last readable value.
    auto protocol = base::toLowerAscii(base::trimSpace(part.substr(0, equals)));
    auto endpoint = parseHostPort(part.substr(equals + 1));
    if (!endpoint) return;
    if (protocol == "http") endpoints.http = *endpoint;
    if (protocol == "https") endpoints.https = *endpoint;
    if (protocol == "socks") endpoints.socks = *endpoint;
  });
  return endpoints;
}

std::vector<std::string> bypassHosts(std::string_view bypassList) {
  std::vector<std::string> hosts;
  base::forEachPiece(bypassList, ';', [&](std::string_view entry) {
    entry = base::trimSpace(entry);
    // "<local>" is matched in any case and dropped, as are the empty pieces left by ";;" or a
    // trailing ";".
    if (entry.empty() || base::equalsIgnoreCaseAscii(entry, "<local>")) return;
    hosts.push_back(networkOfWildcard(entry).value_or(std::string(entry)));
  });
  return hosts;
}

std::string kdeProxyValue(std::string_view scheme, const HostPort& endpoint) {
  if (endpoint.host.empty()) return {};
  return std::string(scheme) + "://" + endpoint.host + " " + std::to_string(endpoint.port);
}

std::optional<HostPort> parseKdeProxyValue(std::string_view value) {
  value = base::trimSpace(value);
  // Strips the scheme and one trailing slash. It then reads the space-separated form, or falls
  // back to "host:port" when there is no space.
  if (auto scheme = value.find("://"); scheme != std::string_view::npos) value.remove_prefix(scheme + 3);
  if (value.ends_with('/')) value.remove_suffix(1);
  if (auto space = value.rfind(' '); space != std::string_view::npos) {
    std::string joined(base::trimSpace(value.substr(0, space)));
    if (joined.find(':') != std::string::npos && !joined.starts_with('[')) joined = "[" + joined + "]";
    return parseHostPort(joined + ":" + std::string(base::trimSpace(value.substr(space + 1))));
  }
  return parseHostPort(value);
}

DesktopFamily desktopFamily(std::string_view currentDesktop) {
  auto family = DesktopFamily::None;
  base::forEachPiece(currentDesktop, ':', [&](std::string_view name) {
    // The first name that matches decides. "ubuntu:GNOME" is Gnome, and "KDE:GNOME" is Kde.
    if (family != DesktopFamily::None) return;
    name = base::trimSpace(name);
    if (base::equalsIgnoreCaseAscii(name, "KDE")) family = DesktopFamily::Kde;
    // Desktops built on GNOME's settings keep the proxy in the same schema.
    for (std::string_view gnomeLike : {"GNOME", "Unity", "Budgie", "Cinnamon", "X-Cinnamon", "Pantheon"}) {
      if (base::equalsIgnoreCaseAscii(name, gnomeLike)) family = DesktopFamily::Gnome;
    }
  });
  return family;
}

}  // namespace tarnwick::sysproxy::desktop_settings
