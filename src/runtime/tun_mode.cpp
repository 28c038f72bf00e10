#include <array>
#include "runtime/network_probe_internal.h"

#include "config/document_access.h"
#include "runtime/runtime_config_internal.h"

// The TUN inbound, the binding of the engine's own connections to the real interface
// while TUN captures the rest, and the DNS rule that goes with TUN.
namespace tarnwick::runtime {

namespace document = config::document;
namespace {

base::Json tunInbound() {
  return {
      {"type", "tun"},
      {"tag", kTunInboundTag},
      {"address", base::Json::array({"172.19.0.1/30", "fdfe:dcba:9876::1/126"})},
      {"mtu", 9000},
      {"auto_route", true},
      {"strict_route", false},
      {"route_exclude_address", base::Json::array({"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "100.64.0.0/10",
                                                   "169.254.0.0/16", "127.0.0.0/8", "fc00::/7", "fe80::/10",
                                                   "223.5.5.5/32", "114.114.114.114/32", "8.8.8.8/32", "1.1.1.1/32"})},
  };
}

// Outbound types that dial out themselves and so must leave through the real interface.
constexpr std::array<std::string_view, 14> kBindableTypes{
    "ssh",    "http",     "tuic",      "socks",     "vless",     "vmess",       "direct",
    "trojan", "hysteria", "hysteria2", "trojan-go", "wireguard", "shadowsocks", "shadowsocksr",
};

bool isBindable(std::string_view type) {
  for (std::string_view candidate : kBindableTypes) {
    if (candidate == type) return true;
  }
  return false;
}

}  // namespace

void bindDirectOutbounds(base::Json& document, const std::string& interfaceName) {
  if (interfaceName.empty()) return;
  base::Json* outbounds = document::find(document, "outbounds");
  // A list is bound where it stands, so an empty one stays an empty list; anything else
  // counts as no list and is stored as the engines' absent list.
  if (outbounds == nullptr || !outbounds->is_array()) {
    document::storeList(document, "outbounds", base::Json::array());
    return;
  }
  for (auto& outbound : *outbounds) {
    if (!outbound.is_object() || !isBindable(document::stringViewAt(outbound, "type"))) continue;
    if (outbound.contains("bind_interface")) continue;
    // An IPv6 literal server stays unbound: the interface may have no IPv6 route.
    const base::Json* server = document::find(outbound, "server");
    if (server != nullptr && server->is_string() &&
        server->get_ref<const std::string&>().find(':') != std::string::npos) {
      continue;
    }
    outbound["bind_interface"] = interfaceName;
  }
}

void applyTunMode(base::Json& document, bool tun, const NetworkProbe& probe) {
  base::Json inbounds = document::takeList(document, "inbounds");
  base::Json kept = base::Json::array();
  bool hasUserTun = false;
  for (auto& inbound : inbounds) {
    if (!inbound.is_object()) {
      kept.push_back(std::move(inbound));
      continue;
    }
    if (document::stringViewAt(inbound, "tag") == kTunInboundTag) continue;
    if (document::stringViewAt(inbound, "type") == "tun") {
      if (!tun) continue;
      // The engine picks the stack that suits the system.
      inbound.erase("stack");
      hasUserTun = true;
    }
    kept.push_back(std::move(inbound));
  }
  if (tun) {
    if (!hasUserTun) kept.push_back(tunInbound());
    base::Json& route = document::objectAt(document, "route");
    route["auto_detect_interface"] = true;
    std::string interfaceName = defaultOutboundInterface(probe);
    if (!interfaceName.empty()) bindDirectOutbounds(document, interfaceName);
  }
  document::storeList(document, "inbounds", std::move(kept));
}

void disableAAAAInject(base::Json& document) {
  base::Json& dns = document::objectAt(document, "dns");
  base::Json rules = base::Json::array();
  rules.push_back({{"query_type", base::Json::array({"AAAA"})}, {"action", "reject"}, {"method", "default"}});
  base::Json previous = document::takeList(dns, "rules");
  for (auto& rule : previous) rules.push_back(std::move(rule));
  dns["rules"] = std::move(rules);
}

}  // namespace tarnwick::runtime
