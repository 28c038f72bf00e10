#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "shoes/outbound_internal.h"

namespace tarnwick::shoes {
namespace {

using base::Json;

struct OutboundCase {
  std::string name;
  std::string outbound;                 // sing-box outbound, JSON
  std::optional<std::string> expected;  // the client proxy, JSON; nothing when none
};

void PrintTo(const OutboundCase& c, std::ostream* out) { *out << c.name; }

class TranslateOutboundTest : public ::testing::TestWithParam<OutboundCase> {};

TEST_P(TranslateOutboundTest, GivesTheClientProxy) {
  const auto& c = GetParam();
  Json outbound = Json::parse(c.outbound);
  const Json before = outbound;
  auto proxy = translateOutboundToShoes("node", outbound);
  if (!c.expected) {
    EXPECT_FALSE(proxy) << proxy->dump();
  } else {
    ASSERT_TRUE(proxy);
    EXPECT_EQ(*proxy, Json::parse(*c.expected)) << proxy->dump();
  }
  EXPECT_EQ(outbound, before);
}

std::string caseName(const ::testing::TestParamInfo<OutboundCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(
    Addresses, TranslateOutboundTest,
    ::testing::Values(
        OutboundCase{"HostName", R"({"type":"socks","server":"h.example","server_port":1080})",
                     R"({"name":"node","address":"h.example:1080","protocol":{"type":"socks"}})"},
        OutboundCase{"Ipv6Bracketed", R"({"type":"socks","server":"2001:db8::1","server_port":1080})",
                     R"({"name":"node","address":"[2001:db8::1]:1080","protocol":{"type":"socks"}})"},
        OutboundCase{"Ipv6AlreadyBracketed", R"({"type":"socks","server":"[::1]","server_port":1080})",
                     R"({"name":"node","address":"[::1]:1080","protocol":{"type":"socks"}})"},
        OutboundCase{"FractionalPortCut", R"({"type":"socks","server":"h","server_port":1080.9})",
                     R"({"name":"node","address":"h:1080","protocol":{"type":"socks"}})"},
        OutboundCase{"PortMissing", R"({"type":"socks","server":"h"})", std::nullopt},
        OutboundCase{"PortZero", R"({"type":"socks","server":"h","server_port":0})", std::nullopt},
        OutboundCase{"PortNegative", R"({"type":"socks","server":"h","server_port":-5})", std::nullopt},
        OutboundCase{"PortNotANumber", R"({"type":"socks","server":"h","server_port":"1080"})", std::nullopt},
        OutboundCase{"PortBeyondRange", R"({"type":"socks","server":"h","server_port":65536})", std::nullopt},
        OutboundCase{"PortHugeFloat", R"({"type":"socks","server":"h","server_port":1e300})", std::nullopt},
        OutboundCase{"PortHugeUnsigned", R"({"type":"socks","server":"h","server_port":18446744073709551615})",
                     std::nullopt},
        OutboundCase{"ServerMissing", R"({"type":"socks","server_port":1080})", std::nullopt},
        OutboundCase{"ServerNotAString", R"({"type":"socks","server":7,"server_port":1080})", std::nullopt}),
    caseName);

INSTANTIATE_TEST_SUITE_P(
    Protocols, TranslateOutboundTest,
    ::testing::Values(
        OutboundCase{"HttpWithCredentials",
                     R"({"type":"http","server":"h","server_port":80,"username":"u","password":"p"})",
                     R"({"name":"node","address":"h:80",
                         "protocol":{"type":"http","username":"u","password":"p"}})"},
        OutboundCase{"HttpUserWithoutPassword", R"({"type":"http","server":"h","server_port":80,"username":"u"})",
                     R"({"name":"node","address":"h:80","protocol":{"type":"http","username":"u","password":""}})"},
        OutboundCase{"SocksPasswordWithoutUser", R"({"type":"socks","server":"h","server_port":1080,"password":"p"})",
                     R"({"name":"node","address":"h:1080","protocol":{"type":"socks"}})"},
        OutboundCase{"VlessPlainIgnoresTransport",
                     R"({"type":"vless","server":"h","server_port":443,"uuid":"id","flow":"xtls-rprx-vision",
                         "transport":{"type":"ws","path":"/x"}})",
                     R"({"name":"node","address":"h:443","protocol":{"type":"vless","user_id":"id"}})"},
        OutboundCase{"VlessRealityVisionAnyCase",
                     R"({"type":"vless","server":"h","server_port":443,"uuid":"id","flow":"xtls-rprx-VISION",
                         "tls":{"enabled":true,"server_name":"sni","reality":{"enabled":true,"public_key":"pk",
                         "short_id":"01ab"}}})",
                     R"({"name":"node","address":"h:443","protocol":{"type":"reality","public_key":"pk",
                         "short_id":"01ab","sni_hostname":"sni","vision":true,
                         "protocol":{"type":"vless","user_id":"id"}}})"},
        OutboundCase{"VlessRealityDisabledIsTls",
                     R"({"type":"vless","server":"h","server_port":443,"uuid":"id","flow":"xtls-rprx-vision",
                         "tls":{"enabled":true,"insecure":true,"reality":{"enabled":false,"public_key":"pk"}}})",
                     R"({"name":"node","address":"h:443","protocol":{"type":"tls","sni_hostname":"h",
                         "verify":false,"protocol":{"type":"vless","user_id":"id"}}})"},
        OutboundCase{"VlessTlsDisabled",
                     R"({"type":"vless","server":"h","server_port":443,"uuid":"id","tls":{"enabled":false}})",
                     R"({"name":"node","address":"h:443","protocol":{"type":"vless","user_id":"id"}})"},
        OutboundCase{"VmessAutoWebSocketInsecureTls",
                     R"({"type":"vmess","server":"h","server_port":443,"uuid":"id","security":"auto",
                         "transport":{"type":"ws"},"tls":{"enabled":true,"insecure":true}})",
                     R"({"name":"node","address":"h:443","protocol":{"type":"tls","sni_hostname":"h","verify":false,
                         "protocol":{"type":"websocket","matching_path":"/",
                         "protocol":{"type":"vmess","cipher":"aes-128-gcm","user_id":"id"}}}})"},
        OutboundCase{"VmessWebSocketHostHeader",
                     R"({"type":"vmess","server":"h","server_port":80,"uuid":"id","security":"chacha20-poly1305",
                         "transport":{"type":"ws","path":"/p","headers":{"Host":"cdn.example"}}})",
                     R"({"name":"node","address":"h:80","protocol":{"type":"websocket","matching_path":"/p",
                         "matching_headers":{"Host":"cdn.example"},
                         "protocol":{"type":"vmess","cipher":"chacha20-poly1305","user_id":"id"}}})"},
        OutboundCase{"VmessGrpcTransportDropped",
                     R"({"type":"vmess","server":"h","server_port":443,"uuid":"id","security":"zero",
                         "transport":{"type":"grpc","service_name":"s"},
                         "tls":{"enabled":true,"server_name":"sni"}})",
                     R"({"name":"node","address":"h:443","protocol":{"type":"tls","sni_hostname":"sni",
                         "verify":true,"protocol":{"type":"vmess","cipher":"aes-128-gcm","user_id":"id"}}})"},
        OutboundCase{"TrojanTlsDisabledStillLayered",
                     R"({"type":"trojan","server":"h","server_port":443,"password":"pw","tls":{"enabled":false}})",
                     R"({"name":"node","address":"h:443","protocol":{"type":"tls","sni_hostname":"h","verify":true,
                         "protocol":{"type":"trojan","password":"pw"}}})"},
        OutboundCase{"TrojanTlsFieldsOfWrongKind",
                     R"({"type":"trojan","server":"h","server_port":443,"password":"pw",
                         "tls":{"server_name":5,"insecure":"yes"}})",
                     R"({"name":"node","address":"h:443","protocol":{"type":"tls","sni_hostname":"h","verify":true,
                         "protocol":{"type":"trojan","password":"pw"}}})"},
        OutboundCase{"Shadowsocks",
                     R"({"type":"shadowsocks","server":"h","server_port":8388,"method":"aes-256-gcm",
                         "password":"pw","plugin":"obfs"})",
                     R"({"name":"node","address":"h:8388",
                         "protocol":{"type":"shadowsocks","cipher":"aes-256-gcm","password":"pw"}})"},
        OutboundCase{"ShadowsocksWithoutMethod",
                     R"({"type":"shadowsocks","server":"h","server_port":8388,"password":"pw"})", std::nullopt},
        OutboundCase{"ShadowsocksWithoutPassword",
                     R"({"type":"shadowsocks","server":"h","server_port":8388,"method":"aes-256-gcm"})", std::nullopt},
        OutboundCase{"Hysteria2", R"({"type":"hysteria2","server":"h","server_port":443,"password":"pw"})",
                     std::nullopt},
        OutboundCase{"Tuic", R"({"type":"tuic","server":"h","server_port":443,"uuid":"id"})", std::nullopt},
        OutboundCase{"Wireguard", R"({"type":"wireguard","server":"h","server_port":51820})", std::nullopt},
        OutboundCase{"Ssh", R"({"type":"ssh","server":"h","server_port":22})", std::nullopt},
        OutboundCase{"Direct", R"({"type":"direct","server":"h","server_port":1})", std::nullopt},
        OutboundCase{"Group", R"({"type":"selector","outbounds":["a"]})", std::nullopt},
        OutboundCase{"TypeCaseSensitive", R"({"type":"SOCKS","server":"h","server_port":1080})", std::nullopt}),
    caseName);

TEST(TranslateOutboundTest, NameIsTheTagGiven) {
  auto proxy = translateOutboundToShoes("香港 01", Json::parse(R"({"type":"socks","server":"h","server_port":1})"));
  ASSERT_TRUE(proxy);
  EXPECT_EQ((*proxy)["name"], "香港 01");
}

}  // namespace
}  // namespace tarnwick::shoes
