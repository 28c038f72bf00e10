#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tarnwick::testing {

// The proxies of the real-world Clash files (mihomo/) the importer refuses, by name with the
// reason, in the order the files list them: types and a Shadowsocks plugin the engine lacks,
// placeholder UUIDs ("uuid"), list-valued servers.
inline const std::vector<std::pair<std::string, std::string>> kRefusedRealWorldClashProxies = {
    {"snell", "snell: sing-box has no snell outbound"},
    {"ss4-shadow-tls", "ss: plugin \"shadow-tls\" is not supported by sing-box"},
    {"ss-restls-tls13", "ss \"ss-restls-tls13\": incomplete server/port"},
    {"ss-restls-tls12", "ss \"ss-restls-tls12\": incomplete server/port"},
    {"vmess", "vmess: invalid uuid \"uuid\""},
    {"vmess-h2", "vmess: invalid uuid \"uuid\""},
    {"vmess-http", "vmess: invalid uuid \"uuid\""},
    {"vmess-grpc", "vmess: invalid uuid \"uuid\""},
    {"vless-tcp", "vless: invalid uuid \"uuid\""},
    {"vless-vision", "vless: invalid uuid \"uuid\""},
    {"vless-reality-vision", "vless: invalid uuid \"uuid\""},
    {"vless-reality-grpc", "vless: invalid uuid \"uuid\""},
    {"vless-ws", "vless: invalid uuid \"uuid\""},
    {"ssr", "ssr is not supported by sing-box"},
    {"mieru", "clash type \"mieru\" not supported"},
    {"dns-out", "dns \"dns-out\": incomplete server/port"},
};

}  // namespace tarnwick::testing
