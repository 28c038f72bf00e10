// The fields of sing-box 1.13's outbound and endpoint types, written from its configuration
// reference (outbound, endpoint, and the shared dial, TLS, transport, multiplex and
// UDP-over-TCP pages). Fields the reference lists as removed in 1.13 are left out, so that a
// file still holding them is refused as the engine refuses it.
#include "outbound_tables.h"

namespace fake_engine {
namespace {

using S = Shape;

// ---- values the engine knows

constexpr std::string_view kNetworks[] = {"tcp", "udp"};
// The names a shadowsocks outbound's "method" may take. The "method" Field refers to this list
// through its values span, so any other non-blank text is outside the known set.
constexpr std::string_view kShadowsocksMethods[] = {"2022-blake3-aes-128-gcm",
                                                    "2022-blake3-aes-256-gcm",
                                                    "2022-blake3-chacha20-poly1305",
                                                    "none",
                                                    "aes-128-gcm",
                                                    "aes-192-gcm",
                                                    "aes-256-gcm",
                                                    "chacha20-ietf-poly1305",
                                                    "xchacha20-ietf-poly1305",
                                                    "aes-128-ctr",
                                                    "aes-192-ctr",
                                                    "aes-256-ctr",
                                                    "aes-128-cfb",
                                                    "aes-192-cfb",
                                                    "aes-256-cfb",
                                                    "rc4-md5",
                                                    "chacha20-ietf",
                                                    "xchacha20"};
// Known values for a shadowsocks "plugin"; its "plugin_opts" stays an unchecked Value.
constexpr std::string_view kShadowsocksPlugins[] = {"obfs-local", "v2ray-plugin"};
// Known values for a vmess "security".
constexpr std::string_view kVmessSecurity[] = {"auto",       "none", "zero", "aes-128-gcm", "chacha20-poly1305",
                                               "aes-128-ctr"};
// A vless "flow" has a single known non-blank value.
constexpr std::string_view kVlessFlows[] = {"xtls-rprx-vision"};
// Shared by the "packet_encoding" fields of both vmess and vless.
constexpr std::string_view kPacketEncodings[] = {"packetaddr", "xudp"};
// Known values for the multiplex block's "protocol", so this check applies wherever kMultiplex is
// nested.
constexpr std::string_view kMultiplexProtocols[] = {"smux", "yamux", "h2mux"};
// Known values for a tuic "congestion_control". These differ from kNaiveCongestion, which has
// "bbr2" and "reno" where this list has "new_reno".
constexpr std::string_view kTuicCongestion[] = {"cubic", "new_reno", "bbr"};
// Known values for a tuic "udp_relay_mode".
constexpr std::string_view kTuicRelayModes[] = {"native", "quic"};
// Known values for the "type" inside a hysteria2 "obfs" object, not the outbound's own "type".
constexpr std::string_view kObfsTypes[] = {"salamander"};
// Known values for a naive "quic_congestion_control".
constexpr std::string_view kNaiveCongestion[] = {"bbr", "bbr2", "cubic", "reno"};
// Known socks versions, held as text names such as "4a" rather than as numbers.
constexpr std::string_view kSocksVersions[] = {"4", "4a", "5"};

// ---- shared objects

constexpr Field kDial[] = {
    {"detour"},
    {"bind_interface"},
    {"inet4_bind_address"},
    {"inet6_bind_address"},
    {"bind_address_no_port"},
    {"routing_mark"},
    {"reuse_addr"},
    {"netns"},
    {"connect_timeout"},
    {"tcp_fast_open"},
    {"tcp_multi_path"},
    {"disable_tcp_keep_alive"},
    {"tcp_keep_alive"},
    {"tcp_keep_alive_interval"},
    {"udp_fragment"},
    {"domain_resolver"},
    {"network_strategy"},
    {"network_type"},
    {"fallback_network_type"},
    {"fallback_delay"},
    {"domain_strategy"},
};

// The nested ECH, uTLS and Reality tables have no required keys and no dial fields. Each is
// reached only through its key in kTlsFields.
constexpr Field kEchFields[] = {{"enabled"}, {"config"}, {"config_path"}, {"query_server_name"}};
constexpr ObjectTable kEch{kEchFields};
constexpr Field kUtlsFields[] = {{"enabled"}, {"fingerprint"}};
constexpr ObjectTable kUtls{kUtlsFields};
constexpr Field kRealityFields[] = {{"enabled"}, {"public_key"}, {"short_id"}};
constexpr ObjectTable kReality{kRealityFields};

// The TLS block shared by every type with a "tls" field. Its "ech", "utls" and "reality" keys
// point at nested tables, so keys one level down are checked as well. Entries in kOutbounds can
// narrow this list further, through their quic flag or a tlsSubset.
constexpr Field kTlsFields[] = {
    {"enabled"},
    {"disable_sni"},
    {"server_name"},
    {"insecure"},
    {"alpn"},
    {"min_version"},
    {"max_version"},
    {"cipher_suites"},
    {"curve_preferences"},
    {"certificate"},
    {"certificate_path"},
    {"certificate_public_key_sha256"},
    {"client_certificate"},
    {"client_certificate_path"},
    {"client_key"},
    {"client_key_path"},
    {"fragment"},
    {"fragment_fallback_delay"},
    {"record_fragment"},
    {"kernel_tx"},
    {"kernel_rx"},
    {"ech", S::Object, &kEch},
    {"utls", S::Object, &kUtls},
    {"reality", S::Object, &kReality},
};
// No TLS key is required, so an empty "tls" object matches this table.
constexpr ObjectTable kTls{kTlsFields};
// The only TLS keys naive takes. "ech" is named as a whole key, so its nested table still applies.
constexpr std::string_view kNaiveTlsSubset[] = {"enabled", "server_name", "certificate", "certificate_path", "ech"};

// Brutal needs both rates, while "enabled" stays optional. For example,
// {"enabled":true,"up_mbps":100} lacks "down_mbps".
constexpr Field kBrutalFields[] = {{"enabled"}, {"up_mbps"}, {"down_mbps"}};
constexpr std::string_view kBrutalRequired[] = {"up_mbps", "down_mbps"};
constexpr ObjectTable kBrutal{kBrutalFields, kBrutalRequired};
// The "brutal" key nests kBrutal, so its required rates apply only when a multiplex block actually
// contains "brutal".
constexpr Field kMultiplexFields[] = {
    {"enabled"},
    {"protocol", S::Value, nullptr, kMultiplexProtocols},
    {"max_connections"},
    {"min_streams"},
    {"max_streams"},
    {"padding"},
    {"brutal", S::Object, &kBrutal},
};
constexpr ObjectTable kMultiplex{kMultiplexFields};

// Used by the ObjectOrBool "udp_over_tcp" fields of socks, shadowsocks and naive, so either a
// plain true/false or this object fits.
constexpr Field kUdpOverTcpFields[] = {{"enabled"}, {"version"}};
constexpr ObjectTable kUdpOverTcp{kUdpOverTcpFields};

// ---- transports

constexpr Field kHttpTransportFields[] = {{"type"},    {"host"},         {"path"},        {"method"},
                                          {"headers"}, {"idle_timeout"}, {"ping_timeout"}};
// Each transport table lists "type" itself because the discriminating key sits inside the
// transport object. A "ws" transport with "service_name" therefore falls outside kWsTransport.
constexpr ObjectTable kHttpTransport{kHttpTransportFields};
constexpr Field kWsTransportFields[] = {
    {"type"}, {"path"}, {"headers"}, {"max_early_data"}, {"early_data_header_name"}};
constexpr ObjectTable kWsTransport{kWsTransportFields};
// The quic transport takes nothing beyond its type.
constexpr Field kQuicTransportFields[] = {{"type"}};
constexpr ObjectTable kQuicTransport{kQuicTransportFields};
constexpr Field kGrpcTransportFields[] = {
    {"type"}, {"service_name"}, {"idle_timeout"}, {"ping_timeout"}, {"permit_without_stream"}};
constexpr ObjectTable kGrpcTransport{kGrpcTransportFields};
constexpr Field kHttpUpgradeTransportFields[] = {{"type"}, {"host"}, {"path"}, {"headers"}};
constexpr ObjectTable kHttpUpgradeTransport{kHttpUpgradeTransportFields};

// Maps a transport object's "type" to its table for the S::Transport fields of vmess, trojan and
// vless. Its "http" entry is separate from the "http" outbound in kOutbounds.
constexpr TypeEntry kTransports[] = {
    {"http", &kHttpTransport},
    {"ws", &kWsTransport},
    {"quic", &kQuicTransport},
    {"grpc", &kGrpcTransport},
    {"httpupgrade", &kHttpUpgradeTransport},
};

// ---- outbounds

constexpr Field kDirectFields[] = {{"type"}, {"tag"}};
// Direct takes nothing but type and tag, plus the dial fields enabled by the third member.
constexpr ObjectTable kDirect{kDirectFields, {}, true};

constexpr Field kBlockFields[] = {{"type"}, {"tag"}};
// Block leaves dial off, so a dial key such as "detour" is unknown here.
constexpr ObjectTable kBlock{kBlockFields};

constexpr Field kSocksFields[] = {
    {"type"},
    {"tag"},
    {"server"},
    {"server_port", S::Port},
    {"version", S::Value, nullptr, kSocksVersions},
    {"username"},
    {"password"},
    {"network", S::Value, nullptr, kNetworks},
    {"udp_over_tcp", S::ObjectOrBool, &kUdpOverTcp},
};
// Socks needs a server and port. The Port shape also rejects an explicit 0.
constexpr std::string_view kSocksRequired[] = {"server", "server_port"};
constexpr ObjectTable kSocks{kSocksFields, kSocksRequired, true};

// The http outbound's "tls" nests kTls; it has no transport or multiplex key.
constexpr Field kHttpFields[] = {
    {"type"},     {"tag"},  {"server"},  {"server_port", S::Port},  {"username"},
    {"password"}, {"path"}, {"headers"}, {"tls", S::Object, &kTls},
};
constexpr std::string_view kHttpRequired[] = {"server", "server_port"};
constexpr ObjectTable kHttp{kHttpFields, kHttpRequired, true};

constexpr Field kShadowsocksFields[] = {
    {"type"},
    {"tag"},
    {"server"},
    {"server_port", S::Port},
    {"method", S::Value, nullptr, kShadowsocksMethods},
    {"password"},
    {"plugin", S::Value, nullptr, kShadowsocksPlugins},
    {"plugin_opts"},
    {"network", S::Value, nullptr, kNetworks},
    {"udp_over_tcp", S::ObjectOrBool, &kUdpOverTcp},
    {"multiplex", S::Object, &kMultiplex},
};
// Shadowsocks needs all four of these, so even the "none" method still needs a non-blank password.
constexpr std::string_view kShadowsocksRequired[] = {"server", "server_port", "method", "password"};
constexpr ObjectTable kShadowsocks{kShadowsocksFields, kShadowsocksRequired, true};

constexpr Field kVmessFields[] = {
    {"type"},
    {"tag"},
    {"server"},
    {"server_port", S::Port},
    {"uuid"},
    {"security", S::Value, nullptr, kVmessSecurity},
    {"alter_id"},
    {"global_padding"},
    {"authenticated_length"},
    {"network", S::Value, nullptr, kNetworks},
    {"tls", S::Object, &kTls},
    {"packet_encoding", S::Value, nullptr, kPacketEncodings},
    {"transport", S::Transport},
    {"multiplex", S::Object, &kMultiplex},
};
// Vmess needs server, port and uuid. Security, alter_id and transport are optional.
constexpr std::string_view kVmessRequired[] = {"server", "server_port", "uuid"};
constexpr ObjectTable kVmess{kVmessFields, kVmessRequired, true};

constexpr Field kTrojanFields[] = {
    {"type"},
    {"tag"},
    {"server"},
    {"server_port", S::Port},
    {"password"},
    {"network", S::Value, nullptr, kNetworks},
    {"tls", S::Object, &kTls},
    {"multiplex", S::Object, &kMultiplex},
    {"transport", S::Transport},
};
// Trojan adds "password" to the server and port it needs.
constexpr std::string_view kTrojanRequired[] = {"server", "server_port", "password"};
constexpr ObjectTable kTrojan{kTrojanFields, kTrojanRequired, true};

constexpr Field kVlessFields[] = {
    {"type"},
    {"tag"},
    {"server"},
    {"server_port", S::Port},
    {"uuid"},
    {"flow", S::Value, nullptr, kVlessFlows},
    {"network", S::Value, nullptr, kNetworks},
    {"tls", S::Object, &kTls},
    {"packet_encoding", S::Value, nullptr, kPacketEncodings},
    {"multiplex", S::Object, &kMultiplex},
    {"transport", S::Transport},
};
// Vless needs the same three keys as vmess.
constexpr std::string_view kVlessRequired[] = {"server", "server_port", "uuid"};
constexpr ObjectTable kVless{kVlessFields, kVlessRequired, true};

// Both spellings of each bandwidth ("up"/"up_mbps", "down"/"down_mbps") are listed, and "obfs" is
// a plain Value here, unlike the object in hysteria2.
constexpr Field kHysteriaFields[] = {
    {"type"},
    {"tag"},
    {"server"},
    {"server_port", S::Port},
    {"server_ports", S::PortRanges},
    {"hop_interval"},
    {"up"},
    {"up_mbps"},
    {"down"},
    {"down_mbps"},
    {"obfs"},
    {"auth"},
    {"auth_str"},
    {"recv_window_conn"},
    {"recv_window"},
    {"disable_mtu_discovery"},
    {"network", S::Value, nullptr, kNetworks},
    {"tls", S::Object, &kTls},
};
// Each "a|b" is met by either name. For example, server, server_ports ["1000:2000"], up_mbps, down
// and tls together meet all five requirements without "server_port".
constexpr std::string_view kHysteriaRequired[] = {"server", "server_port|server_ports", "up|up_mbps", "down|down_mbps",
                                                  "tls"};
constexpr ObjectTable kHysteria{kHysteriaFields, kHysteriaRequired, true};

// This nested table gives hysteria2's "obfs" object its own "type" field, checked against
// kObfsTypes.
constexpr Field kHysteria2ObfsFields[] = {{"type", S::Value, nullptr, kObfsTypes}, {"password"}};
constexpr ObjectTable kHysteria2Obfs{kHysteria2ObfsFields};
constexpr Field kHysteria2Fields[] = {
    {"type"},
    {"tag"},
    {"server"},
    {"server_port", S::Port},
    {"server_ports", S::PortRanges},
    {"hop_interval"},
    {"up_mbps"},
    {"down_mbps"},
    {"obfs", S::Object, &kHysteria2Obfs},
    {"password"},
    {"network", S::Value, nullptr, kNetworks},
    {"tls", S::Object, &kTls},
    {"brutal_debug"},
};
// Hysteria2 needs a server, a port or port ranges, and TLS; its bandwidth fields are optional.
constexpr std::string_view kHysteria2Required[] = {"server", "server_port|server_ports", "tls"};
constexpr ObjectTable kHysteria2{kHysteria2Fields, kHysteria2Required, true};

constexpr Field kTuicFields[] = {
    {"type"},
    {"tag"},
    {"server"},
    {"server_port", S::Port},
    {"uuid"},
    {"password"},
    {"congestion_control", S::Value, nullptr, kTuicCongestion},
    {"udp_relay_mode", S::Value, nullptr, kTuicRelayModes},
    {"udp_over_stream"},
    {"zero_rtt_handshake"},
    {"heartbeat"},
    {"network", S::Value, nullptr, kNetworks},
    {"tls", S::Object, &kTls},
};
// Tuic needs TLS and a uuid, while its password stays optional.
constexpr std::string_view kTuicRequired[] = {"server", "server_port", "uuid", "tls"};
constexpr ObjectTable kTuic{kTuicFields, kTuicRequired, true};

constexpr Field kShadowTlsFields[] = {
    {"type"}, {"tag"}, {"server"}, {"server_port", S::Port}, {"version"}, {"password"}, {"tls", S::Object, &kTls},
};
// ShadowTLS needs TLS; its version and password are optional.
constexpr std::string_view kShadowTlsRequired[] = {"server", "server_port", "tls"};
constexpr ObjectTable kShadowTls{kShadowTlsFields, kShadowTlsRequired, true};

constexpr Field kAnyTlsFields[] = {
    {"type"},
    {"tag"},
    {"server"},
    {"server_port", S::Port},
    {"password"},
    {"idle_session_check_interval"},
    {"idle_session_timeout"},
    {"min_idle_session"},
    {"tls", S::Object, &kTls},
};
// AnyTLS needs both a password and TLS.
constexpr std::string_view kAnyTlsRequired[] = {"server", "server_port", "password", "tls"};
constexpr ObjectTable kAnyTls{kAnyTlsFields, kAnyTlsRequired, true};

// Tor has no server fields at all, yet the third member still turns the dial fields on.
constexpr Field kTorFields[] = {{"type"}, {"tag"}, {"executable_path"}, {"extra_args"}, {"data_directory"}, {"torrc"}};
constexpr ObjectTable kTor{kTorFields, {}, true};

constexpr Field kSshFields[] = {
    {"type"},
    {"tag"},
    {"server"},
    {"server_port", S::Port},
    {"user"},
    {"password"},
    {"private_key"},
    {"private_key_path"},
    {"private_key_passphrase"},
    {"host_key"},
    {"host_key_algorithms"},
    {"client_version"},
};
// Ssh needs only a server; "server_port" is optional.
constexpr std::string_view kSshRequired[] = {"server"};
constexpr ObjectTable kSsh{kSshFields, kSshRequired, true};

// The selector and urltest group types leave dial off and need only their member list.
constexpr Field kSelectorFields[] = {{"type"}, {"tag"}, {"outbounds"}, {"default"}, {"interrupt_exist_connections"}};
constexpr std::string_view kSelectorRequired[] = {"outbounds"};
constexpr ObjectTable kSelector{kSelectorFields, kSelectorRequired};

constexpr Field kUrlTestFields[] = {{"type"},     {"tag"},       {"outbounds"},    {"url"},
                                    {"interval"}, {"tolerance"}, {"idle_timeout"}, {"interrupt_exist_connections"}};
constexpr std::string_view kUrlTestRequired[] = {"outbounds"};
constexpr ObjectTable kUrlTest{kUrlTestFields, kUrlTestRequired};

// Naive pairs a full "tls" field with the kNaiveTlsSubset given in kOutbounds, so the subset
// narrows kTls for this type alone.
constexpr Field kNaiveFields[] = {
    {"type"},
    {"tag"},
    {"server"},
    {"server_port", S::Port},
    {"username"},
    {"password"},
    {"insecure_concurrency"},
    {"extra_headers"},
    {"udp_over_tcp", S::ObjectOrBool, &kUdpOverTcp},
    {"quic"},
    {"quic_congestion_control", S::Value, nullptr, kNaiveCongestion},
    {"tls", S::Object, &kTls},
};
constexpr std::string_view kNaiveRequired[] = {"server", "server_port", "tls"};
constexpr ObjectTable kNaive{kNaiveFields, kNaiveRequired, true};

// Maps an entry's "type" to its table. Hysteria, tuic and hysteria2 set the quic member, and naive
// passes false for it so that it can give its tlsSubset.
constexpr TypeEntry kOutbounds[] = {
    {"direct", &kDirect},
    {"block", &kBlock},
    {"socks", &kSocks},
    {"http", &kHttp},
    {"shadowsocks", &kShadowsocks},
    {"vmess", &kVmess},
    {"trojan", &kTrojan},
    {"hysteria", &kHysteria, true},
    {"vless", &kVless},
    {"shadowtls", &kShadowTls},
    {"tuic", &kTuic, true},
    {"hysteria2", &kHysteria2, true},
    {"anytls", &kAnyTls},
    {"tor", &kTor},
    {"ssh", &kSsh},
    {"selector", &kSelector},
    {"urltest", &kUrlTest},
    {"naive", &kNaive, false, kNaiveTlsSubset},
};

// Types no longer in kOutbounds, each with the exact text reported for it. "wireguard" appears
// here only as an outbound; kEndpoints still has it as an endpoint.
constexpr RemovedType kRemovedOutbounds[] = {
    {"wireguard",
     "WireGuard outbound is deprecated in sing-box 1.11.0 and removed in sing-box 1.13.0, "
     "use a WireGuard endpoint instead"},
    {"dns",
     "legacy special outbounds are deprecated in sing-box 1.11.0 and removed in sing-box 1.13.0, "
     "use rule actions instead"},
};

// ---- endpoints

constexpr Field kWireGuardPeerFields[] = {
    {"address"},        {"port", S::Port}, {"public_key"},
    {"pre_shared_key"}, {"allowed_ips"},   {"persistent_keepalive_interval"},
    {"reserved"},
};
// A peer needs its public key and allowed IPs; its address and port are optional. Its "port" is a
// Port, so an explicit 0 falls outside it.
constexpr std::string_view kWireGuardPeerRequired[] = {"public_key", "allowed_ips"};
constexpr ObjectTable kWireGuardPeer{kWireGuardPeerFields, kWireGuardPeerRequired};
// The endpoint's "listen_port" is a ListenPort, so 0 is allowed there, unlike in a peer. "peers"
// takes a list of peer objects.
constexpr Field kWireGuardFields[] = {
    {"type"},
    {"tag"},
    {"system"},
    {"name"},
    {"mtu"},
    {"address"},
    {"private_key"},
    {"listen_port", S::ListenPort},
    {"peers", S::ObjectList, &kWireGuardPeer},
    {"udp_timeout"},
    {"workers"},
};
// A wireguard endpoint needs an address, a private key and peers, and it takes the dial fields as
// well.
constexpr std::string_view kWireGuardRequired[] = {"address", "private_key", "peers"};
constexpr ObjectTable kWireGuard{kWireGuardFields, kWireGuardRequired, true};

constexpr Field kTailscaleFields[] = {
    {"type"},
    {"tag"},
    {"state_directory"},
    {"auth_key"},
    {"control_url"},
    {"ephemeral"},
    {"hostname"},
    {"accept_routes"},
    {"exit_node"},
    {"exit_node_allow_lan_access"},
    {"advertise_routes"},
    {"advertise_exit_node"},
    {"advertise_tags"},
    {"relay_server_port", S::ListenPort},
    {"relay_server_static_endpoints"},
    {"system_interface"},
    {"system_interface_name"},
    {"system_interface_mtu"},
    {"udp_timeout"},
};
// Tailscale requires nothing, so {"type":"tailscale"} with no other keys matches this table.
constexpr ObjectTable kTailscale{kTailscaleFields, {}, true};

constexpr TypeEntry kEndpoints[] = {{"wireguard", &kWireGuard}, {"tailscale", &kTailscale}};

}  // namespace

// Each accessor returns a span over a constexpr array with static storage, so the span stays valid
// for the whole program.
std::span<const TypeEntry> outboundTypes() { return kOutbounds; }
std::span<const TypeEntry> endpointTypes() { return kEndpoints; }
std::span<const RemovedType> removedOutboundTypes() { return kRemovedOutbounds; }
std::span<const TypeEntry> transportTypes() { return kTransports; }
std::span<const Field> dialFields() { return kDial; }

}  // namespace fake_engine
