/*
 * Rewrites each WireGuard outbound that has a non-empty tag as an entry of the endpoints list,
 * under the same tag. endpointFromOutbound renames the interface fields, copies the dial fields as
 * written and builds the peer list, either from the outbound's peers or from its own server
 * fields. moveWireGuardToEndpoints removes the converted entries from outbounds and appends them
 * after any endpoints already present. Untagged and non-object entries stay in outbounds
 * untouched.
 */
#include <array>

#include "config/document_access.h"
#include "runtime/runtime_config_internal.h"

namespace tarnwick::runtime {

namespace document = config::document;
namespace {

// Dial fields are shared by outbounds and endpoints and carry over as written; the
// interface binding of the TUN step is one of them.
constexpr std::array<std::string_view, 21> kDialFields{
    "detour",
    "bind_interface",
    "inet4_bind_address",
    "inet6_bind_address",
    "bind_address_no_port",
    "routing_mark",
    "reuse_addr",
    "netns",
    "connect_timeout",
    "tcp_fast_open",
    "tcp_multi_path",
    "disable_tcp_keep_alive",
    "tcp_keep_alive",
    "tcp_keep_alive_interval",
    "udp_fragment",
    "domain_resolver",
    "network_strategy",
    "network_type",
    "fallback_network_type",
    "fallback_delay",
    "domain_strategy",
};

// A key is copied only when present, whatever its value, null included; a missing key stays
// missing in the target.
void copyEntry(const base::Json& from, std::string_view fromKey, base::Json& to, std::string_view toKey) {
  if (const base::Json* value = document::find(from, fromKey)) to[std::string(toKey)] = *value;
}

// One peer of the endpoint from a peer of the outbound's multi-peer list.
base::Json peerFromListed(const base::Json& listed, const base::Json& outbound) {
  base::Json peer = base::Json::object();
  // A listed peer's server and server_port become the endpoint peer's address and port.
  copyEntry(listed, "server", peer, "address");
  copyEntry(listed, "server_port", peer, "port");
  copyEntry(listed, "public_key", peer, "public_key");
  copyEntry(listed, "pre_shared_key", peer, "pre_shared_key");
  copyEntry(listed, "allowed_ips", peer, "allowed_ips");
  // A listed peer without reserved bytes used the outbound's.
  if (listed.contains("reserved")) {
    copyEntry(listed, "reserved", peer, "reserved");
  } else {
    copyEntry(outbound, "reserved", peer, "reserved");
  }
  return peer;
}

base::Json endpointFromOutbound(const base::Json& outbound) {
  base::Json endpoint = base::Json::object();
  endpoint["type"] = "wireguard";
  copyEntry(outbound, "tag", endpoint, "tag");
  // The fields local_address, system_interface and interface_name are renamed to the endpoint's
  // address, system and name.
  copyEntry(outbound, "local_address", endpoint, "address");
  copyEntry(outbound, "private_key", endpoint, "private_key");
  copyEntry(outbound, "mtu", endpoint, "mtu");
  copyEntry(outbound, "workers", endpoint, "workers");
  copyEntry(outbound, "system_interface", endpoint, "system");
  copyEntry(outbound, "interface_name", endpoint, "name");
  // Each dial field is copied under its own name, bind_interface from the TUN step included.
  for (std::string_view field : kDialFields) copyEntry(outbound, field, endpoint, field);

  base::Json peers = base::Json::array();
  const base::Json* listed = document::find(outbound, "peers");
  // An empty or non-list peers entry falls back to a single peer built from the outbound's own
  // fields.
  if (listed != nullptr && listed->is_array() && !listed->empty()) {
    // With a peer list the outbound ignored its own server and key fields.
    for (const auto& entry : *listed) {
      // Non-object entries are skipped, so a list holding only such entries gives an endpoint with
      // no peers.
      if (entry.is_object()) peers.push_back(peerFromListed(entry, outbound));
    }
  } else {
    base::Json peer = base::Json::object();
    copyEntry(outbound, "server", peer, "address");
    copyEntry(outbound, "server_port", peer, "port");
    // In the single-peer form the key is read from peer_public_key, but it is stored as public_key
    // like a listed peer's.
    copyEntry(outbound, "peer_public_key", peer, "public_key");
    copyEntry(outbound, "pre_shared_key", peer, "pre_shared_key");
    copyEntry(outbound, "reserved", peer, "reserved");
    // The single peer is always given every IPv4 and IPv6 address as allowed.
    peer["allowed_ips"] = base::Json::array({"0.0.0.0/0", "::/0"});
    peers.push_back(std::move(peer));
  }
  endpoint["peers"] = std::move(peers);
  return endpoint;
}

}  // namespace

void moveWireGuardToEndpoints(base::Json& document) {
  base::Json* outbounds = document::find(document, "outbounds");
  if (outbounds == nullptr || !outbounds->is_array()) return;
  base::Json kept = base::Json::array();
  base::Json converted = base::Json::array();
  for (auto& outbound : *outbounds) {
    if (outbound.is_object() && document::stringViewAt(outbound, "type") == "wireguard" &&
        document::hasNonEmptyString(outbound, "tag")) {
      converted.push_back(endpointFromOutbound(outbound));
    } else {
      kept.push_back(std::move(outbound));
    }
  }
  *outbounds = std::move(kept);
  if (converted.empty()) return;
  // Existing endpoints come first, followed by the converted ones in outbound order.
  base::Json endpoints = document::takeList(document, "endpoints");
  for (auto& endpoint : converted) endpoints.push_back(std::move(endpoint));
  document["endpoints"] = std::move(endpoints);
}

}  // namespace tarnwick::runtime
