#pragma once

// Generated subscription lists shared by the benchmarks: vless over WebSocket, trojan over
// gRPC, shadowsocks and hysteria2 in turn, one link per line, no two lines alike.
#include <string>

#include "base/base64.h"

namespace tarnwick::bench {

inline std::string linkList(int count) {
  std::string list;
  list.reserve(static_cast<std::size_t>(count) * 128);
  for (int i = 0; i < count; ++i) {
    std::string n = std::to_string(i);
    switch (i % 4) {
      case 0:
        list += "vless://01234567-89ab-cdef-0123-456789abcdef@v" + n +
                ".example.com:443?type=ws&path=%2Fray&host=cdn.example.com&security=tls&sni=v.example.com#vless-" + n;
        break;
      case 1:
        list += "trojan://secret-" + n + "@t" + n +
                ".example.com:443?sni=t.example.com&type=grpc&serviceName=svc#trojan-" + n;
        break;
      case 2:
        list += "ss://" + base::encodeBase64UrlUnpadded("aes-256-gcm:password-" + n) + "@s" + n +
                ".example.com:8388#ss-" + n;
        break;
      default:
        list += "hysteria2://pw-" + n + "@h" + n +
                ".example.com:443?sni=h.example.com&obfs=salamander&obfs-password=o#hy2-" + n;
        break;
    }
    list += '\n';
  }
  return list;
}

}  // namespace tarnwick::bench
