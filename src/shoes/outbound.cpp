/*
 * Turns one sing-box outbound object into a shoes client proxy entry. translateOutboundToShoes
 * checks the server and port, builds the host:port address, and then picks a protocol builder by
 * the "type" field. The small field readers give an empty string, false or an empty Json for
 * missing keys, so the builders never branch on absence. The TLS view is computed once and passed
 * to the vless, vmess and trojan builders. Those builders wrap their inner protocol in tls,
 * reality or websocket layers, each layer holding the one inside it under "protocol".
 */
#include "shoes/outbound_internal.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "base/format.h"
#include "base/text.h"
#include "config/document_access.h"

namespace tarnwick::shoes {

namespace document = config::document;
namespace {

using base::Json;

std::string stringField(const Json& object, std::string_view key) { return document::stringAt(object, key); }

// Returns a reference, so a missing key must yield a static empty value that outlives the call
// rather than a temporary; this lets callers chain lookups such as field(field(x, "a"), "b").
const Json& field(const Json& object, std::string_view key) {
  static const Json kAbsent;
  const Json* entry = document::find(object, key);
  return entry == nullptr ? kAbsent : *entry;
}

// True only when the key exists and holds the boolean true; a string "true" or the number 1 counts
// as false.
bool boolField(const Json& object, std::string_view key) {
  const Json* entry = document::find(object, key);
  return entry != nullptr && entry->is_boolean() && entry->get<bool>();
}

// An object field whose "enabled" is true.
bool enabled(const Json& object) { return object.is_object() && boolField(object, "enabled"); }

// The port as a whole number in 1..65535, or nothing. Fractions are cut off; larger numbers
// are no port at all and would only make the engine reject the whole file.
std::optional<std::int64_t> port(const Json& outbound) {
  const Json& value = field(outbound, "server_port");
  std::int64_t number = 0;
  if (value.is_number_unsigned()) {
    // Checked before the cast, since an unsigned value above the int64 range would turn negative
    // when cast.
    if (value.get<std::uint64_t>() > 65535) return std::nullopt;
    number = static_cast<std::int64_t>(value.get<std::uint64_t>());
  } else if (value.is_number_integer()) {
    number = value.get<std::int64_t>();
  } else if (value.is_number_float()) {
    // Example: 443.9 becomes 443. NaN fails both comparisons, so the negated test rejects it too.
    double cut = std::trunc(value.get<double>());
    if (!(cut >= 1 && cut <= 65535)) return std::nullopt;
    number = static_cast<std::int64_t>(cut);
  } else {
    return std::nullopt;
  }
  // Catches what the signed branch lets through, such as 0, -1 or 70000.
  if (number < 1 || number > 65535) return std::nullopt;
  return number;
}

struct TlsView {
  std::string serverName;
  bool verify = true;
};

// A non-empty tls "server_name" wins; otherwise the SNI is the server itself. Verification stays
// on unless "insecure" is the boolean true.
TlsView tlsView(const Json& outbound, const std::string& server) {
  const Json& tls = field(outbound, "tls");
  TlsView view;
  view.serverName = stringField(tls, "server_name");
  if (view.serverName.empty()) view.serverName = server;
  view.verify = !boolField(tls, "insecure");
  return view;
}

// Takes the inner protocol by value and moves it into the layer, so callers hand over ownership
// with std::move.
Json tlsLayer(const TlsView& tls, Json inner) {
  return Json{
      {"type", "tls"}, {"sni_hostname", tls.serverName}, {"verify", tls.verify}, {"protocol", std::move(inner)}};
}

Json withCredentials(std::string_view type, const Json& outbound) {
  Json protocol{{"type", type}};
  std::string username = stringField(outbound, "username");
  // Credentials are added only when there is a username; the password then goes in even when it is
  // empty.
  if (!username.empty()) {
    protocol["username"] = username;
    protocol["password"] = stringField(outbound, "password");
  }
  return protocol;
}

// Gives plain vless when tls is not enabled, a tls layer when tls is enabled without reality, and
// otherwise a reality layer that carries its own SNI and no verify flag.
Json vlessProtocol(const Json& outbound, const TlsView& tls) {
  Json inner{{"type", "vless"}, {"user_id", stringField(outbound, "uuid")}};
  const Json& tlsObject = field(outbound, "tls");
  if (!enabled(tlsObject)) return inner;
  const Json& reality = field(tlsObject, "reality");
  if (!enabled(reality)) return tlsLayer(tls, std::move(inner));
  Json layer{{"type", "reality"},
             {"public_key", stringField(reality, "public_key")},
             {"short_id", stringField(reality, "short_id")},
             {"sni_hostname", tls.serverName},
             {"protocol", std::move(inner)}};
  // Any flow that contains "vision" in any letter case sets the flag.
  if (base::containsIgnoreCaseAscii(stringField(outbound, "flow"), "vision")) layer["vision"] = true;
  return layer;
}

Json vmessProtocol(const Json& outbound, const TlsView& tls) {
  std::string cipher = stringField(outbound, "security");
  // An empty, "auto" or "zero" security setting becomes aes-128-gcm, so shoes always receives a
  // concrete cipher name.
  if (cipher.empty() || cipher == "auto" || cipher == "zero") cipher = "aes-128-gcm";
  Json protocol{{"type", "vmess"}, {"cipher", cipher}, {"user_id", stringField(outbound, "uuid")}};

  const Json& transport = field(outbound, "transport");
  // The nesting runs tls outside websocket outside vmess, because the TLS wrap below is applied
  // last. A missing path becomes "/".
  if (transport.is_object() && stringField(transport, "type") == "ws") {
    std::string path = stringField(transport, "path");
    Json layer{{"type", "websocket"},
               {"matching_path", path.empty() ? std::string("/") : path},
               {"protocol", std::move(protocol)}};
    std::string host = stringField(field(transport, "headers"), "Host");
    if (!host.empty()) layer["matching_headers"] = Json{{"Host", host}};
    protocol = std::move(layer);
  }
  if (enabled(field(outbound, "tls"))) protocol = tlsLayer(tls, std::move(protocol));
  return protocol;
}

}  // namespace

std::optional<base::Json> translateOutboundToShoes(std::string_view tag, const base::Json& outbound) {
  std::string server = stringField(outbound, "server");
  auto serverPort = port(outbound);
  if (server.empty() || !serverPort) return std::nullopt;

  // A colon without a leading bracket marks a bare IPv6 literal, which gets brackets: "::1" with
  // port 443 gives "[::1]:443", an already bracketed "[::1]" also gives "[::1]:443", and
  // "example.com" gives "example.com:443".
  std::string address = server.find(':') != std::string::npos && !server.starts_with('[')
                            ? base::format("[%s]:%d", server, *serverPort)
                            : base::format("%s:%d", server, *serverPort);
  TlsView tls = tlsView(outbound, server);

  std::string type = stringField(outbound, "type");
  Json protocol;
  if (type == "http" || type == "socks") {
    protocol = withCredentials(type, outbound);
  } else if (type == "vless") {
    protocol = vlessProtocol(outbound, tls);
  } else if (type == "vmess") {
    protocol = vmessProtocol(outbound, tls);
  } else if (type == "trojan") {
    // Trojan is always wrapped in TLS, whatever tls.enabled says.
    protocol = tlsLayer(tls, Json{{"type", "trojan"}, {"password", stringField(outbound, "password")}});
  } else if (type == "shadowsocks") {
    std::string method = stringField(outbound, "method");
    std::string password = stringField(outbound, "password");
    // Shadowsocks needs both a method and a password, unlike the other types, which accept empty
    // credentials.
    if (method.empty() || password.empty()) return std::nullopt;
    protocol = Json{{"type", "shadowsocks"}, {"cipher", method}, {"password", password}};
  } else {
    // Any other type, including an empty or missing one, gives no proxy.
    return std::nullopt;
  }
  return Json{{"name", tag}, {"address", address}, {"protocol", std::move(protocol)}};
}

}  // namespace tarnwick::shoes
