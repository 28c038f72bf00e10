// Share links gathered from scheme documents and public fixtures, checked against the rules
// of the parsers. Skipped when the folder of real inputs is not beside the source tree.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "base/text.h"
#include "base/utf8.h"
#include "sharelink/helpers.h"
#include "sharelink/parsers.h"
#include "sharelink/sharelink.h"

namespace tarnwick::sharelink {
namespace {

const std::filesystem::path kLinksDir = std::filesystem::path(TARNWICK_REALWORLD_DIR) / "links";

// Links the parsers refuse by design, each with its reason: port lists in the authority, a
// missing port where one is required, placeholder UUIDs, non-UUID VMess forms, naive links
// without a user name, a scheme that is not supported, and what the engine lacks (a
// Shadowsocks method outside its set, a Hysteria2 obfuscation other than salamander).
const std::map<std::string, std::string> kExpectedFailures = {
    {"anytls://letmein@example.com/?sni=real.example.com", "anytls: incomplete fields"},
    {"anytls://letmein@example.com/?sni=127.0.0.1&insecure=1", "anytls: incomplete fields"},
    {"anytls://letmein@example.com/?sni=real.example.com#remarks", "anytls: incomplete fields"},
    {"anytls://letmein@example.com/?sni=127.0.0.1&insecure=1#remarks", "anytls: incomplete fields"},
    {"hysteria://"
     "host:port?protocol=udp&auth=123456&peer=sni.domain&insecure=1&upmbps=100&downmbps=100&alpn=hysteria&obfs=xplus&"
     "obfsParam=123456#remarks",
     "bad hysteria link: port \":port\" after host is not a number"},
    {"hysteria2://letmein@example.com:123,5000-6000/"
     "?insecure=1&obfs=salamander&obfs-password=gawrgura&pinSHA256=deadbeef&sni=real.example.com#cool-server",
     "bad hysteria2 link: port \":123,5000-6000\" after host is not a number"},
    {"hysteria2://god@zilla.jp/", "hysteria2: incomplete fields"},
    {"hysteria2://saul@better.call:7000-10000,20000/",
     "bad hysteria2 link: port \":7000-10000,20000\" after host is not a number"},
    {"hysteria2://noauth.com/"
     "?ech=AAj%2BDQAEAAAAAA%3D%3D&insecure=1&obfs=salamander&obfs-password=66ccff&pinSHA256=deadbeef&sni=crap.cc",
     "hysteria2: incomplete fields"},
    {"hysteria2://pw@geckotown.com:8443/?obfs=gecko&obfs-password=hidden",
     "hysteria2: obfuscation \"gecko\" not supported"},
    {"hysteria2://ganggang@icecreamsogood/", "hysteria2: incomplete fields"},
    {"hysteria2://darkness@laplus.org:8888,9999,11111/",
     "bad hysteria2 link: port \":8888,9999,11111\" after host is not a number"},
    {"hysteria2://darkness@laplus.org:8888-9999/",
     "bad hysteria2 link: port \":8888-9999\" after host is not a number"},
    {"hysteria2://gawr:gura@atlantis.moe:443,7788-8899,10010/",
     "bad hysteria2 link: port \":443,7788-8899,10010\" after host is not a number"},
    {"hy2://letmein@example.com/"
     "?insecure=1&obfs=salamander&obfs-password=gawrgura&pinSHA256=&sni=real.example.com#remarks",
     "hysteria2: incomplete fields"},
    {"hysteria2://letmein:password@example.com/"
     "?insecure=1&obfs=salamander&obfs-password=gawrgura&pinSHA256=&sni=real.example.com#remarks",
     "hysteria2: incomplete fields"},
    {"naive+https://some.public.rs?padding=true#Public-01", "naive: missing username"},
    {"naive+https://some.what?extra-headers=X-Username%3Auser%0D%0AX-Password%3Apassword", "naive: missing username"},
    {"ss://YmYtY2ZiOnRlc3Q@192.168.100.1:8888/"
     "?plugin=url-encoded-plugin-argument-value&unsupported-arguments=should-be-ignored#Dummy+profile+name",
     "ss: method \"bf-cfb\" is not supported by sing-box"},
    {"trojan-go://password1234@google.com/"
     "?sni=microsoft.com&type=ws&host=youtube.com&path=%2Fgo&encryption=ss%3Baes-256-gcm%3Afuckgfw",
     "unsupported scheme (need ss/vmess/vless/trojan/hysteria(2)/tuic/anytls/wireguard/socks/http/naive/ssh or Clash "
     "line)"},
    {"tuic://"
     "uuid:password@example.com:443?congestion_control=bbr&udp_relay_mode=native&zero_rtt_handshake=1&heartbeat_"
     "interval=10s&sni=real.example.com&insecure=1&alpn=h3&fp=chrome&tfo=1#remarks",
     "tuic: invalid uuid \"uuid\""},
    {"tuic://uuid:password@example.com:443?udp_relay_mode=quic&udp_over_stream=1#remarks",
     "tuic: invalid uuid \"uuid\""},
    {"vmess://%E5%AF%86%E7%A0%81@qv2ray.net:31415?type=kcp&seed=%E4%B8%AD%E6%96%87#%E8%8A%82%E7%82%B9%E5%90%8D",
     "vmess: invalid uuid \"密码\""},
    {"vmess://"
     "eyJ2IjoyLCJwcyI6InBzIiwiYWRkIjoiMTkyLjE2OC4xLjEiLCJwb3J0Ijo0NDMsImlkIjoidXVpZCIsImFpZCI6NCwibmV0Ijoid3MiLCJob3N0I"
     "joiaG9zdCIsInBhdGgiOiIvcGF0aCIsInRscyI6InRscyIsInNuaSI6InNuaSIsImFscG4iOiJoMixodHRwLzEuMSIsImZwIjoiY2hyb21lIn0=",
     "vmess: invalid uuid \"uuid\""},
    {"vmess://"
     "cHMgPSB2bWVzcywxOTIuMTY4LjEwMC4xLDQ0MyxhZXMtMTI4LWdjbSwidXVpZCIsb3Zlci10bHM9dHJ1ZSxjZXJ0aWZpY2F0ZT0wLG9iZnM9d3Msb"
     "2Jmcy1wYXRoPSIvcGF0aCIsb2Jmcy1oZWFkZXI9Ikhvc3Q6aG9zdFtScl1bTm5dd2hhdGV2ZXI=",
     "vmess: incomplete fields (need base64 JSON or uuid@host:port)"},
    {"vmess://"
     "YXV0bzp1dWlkQDE5Mi4xNjguMTAwLjE6NDQz?tls=tls&obfs=ws&obfsParam=host&path=%2Fpath&remarks=%E5%90%8D%E7%A7%B0",
     "vmess: incomplete fields (need base64 JSON or uuid@host:port)"},
};

std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class RealWorldLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::is_directory(kLinksDir)) GTEST_SKIP() << "no real-world links at " << kLinksDir;
  }
};

// Every outbound carries the keys the configuration code relies on, and its tag follows the
// tag rules.
void expectWellFormed(const Node& node, std::string_view link) {
  const base::Json& outbound = node.Outbound;
  EXPECT_TRUE(outbound.is_object()) << link;
  EXPECT_TRUE(outbound["type"].is_string()) << link;
  EXPECT_TRUE(outbound["server"].is_string() && !outbound["server"].get<std::string>().empty()) << link;
  bool hasPort = outbound.contains("server_port") && outbound["server_port"].is_number_integer();
  bool hasPorts = outbound.contains("server_ports") && outbound["server_ports"].is_array();
  EXPECT_TRUE(hasPort != hasPorts) << link;
  EXPECT_EQ(outbound["tag"], node.Tag) << link;
  EXPECT_FALSE(node.Tag.empty()) << link;
  EXPECT_LE(base::utf8::length(node.Tag), 32u) << link;
  EXPECT_EQ(base::trimSpace(node.Tag), node.Tag) << link;
  EXPECT_TRUE(std::none_of(node.Tag.begin(), node.Tag.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20;
  })) << link;
  // What the engine refuses at start: a port out of range, uTLS or REALITY over QUIC.
  if (hasPort) {
    EXPECT_TRUE(isValidPort(outbound["server_port"].get<std::int64_t>())) << link;
  }
  std::string type = outbound["type"].get<std::string>();
  if (type == "hysteria" || type == "hysteria2" || type == "tuic") {
    ASSERT_TRUE(outbound.contains("tls")) << link;
    EXPECT_FALSE(outbound["tls"].contains("utls")) << link;
    EXPECT_FALSE(outbound["tls"].contains("reality")) << link;
  }
}

TEST_F(RealWorldLinks, EveryLinkParsesUnlessRefusedByDesign) {
  std::map<std::string, std::string> failures;
  int total = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kLinksDir)) {
    std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".txt" || name.starts_with("subscription-") || name == "all.txt") continue;
    const std::string content = readAll(entry.path());
    for (std::string_view line : base::split(content, '\n')) {
      line = base::trimSpace(line);
      if (line.empty()) continue;
      ++total;
      auto node = parseOne(line);
      if (!node) {
        std::cout << "[refused] " << name << ": " << line << "\n          " << node.error().text() << "\n";
        failures.emplace(line, node.error().text());
        continue;
      }
      expectWellFormed(*node, line);
    }
  }
  EXPECT_EQ(total, 48);
  EXPECT_EQ(failures, kExpectedFailures);
}

TEST_F(RealWorldLinks, SubscriptionBodiesGiveTheSameNodes) {
  auto plain = Parse(readAll(kLinksDir / "subscription-plain.txt"));
  ASSERT_TRUE(plain) << plain.error().text();
  EXPECT_EQ(plain->size(), 48 - kExpectedFailures.size());
  for (const char* file : {"subscription-base64.txt", "subscription-base64url-nopad.txt"}) {
    auto body = decodeBase64(readAll(kLinksDir / file));
    ASSERT_TRUE(body) << file << ": " << body.error().text();
    auto nodes = Parse(*body);
    ASSERT_TRUE(nodes) << file << ": " << nodes.error().text();
    ASSERT_EQ(nodes->size(), plain->size()) << file;
    for (std::size_t i = 0; i < nodes->size(); ++i) EXPECT_EQ((*nodes)[i].Outbound, (*plain)[i].Outbound) << file;
  }
}

TEST_F(RealWorldLinks, SpotChecks) {
  auto ss = parseOne("ss://YWVzLTEyOC1nY206dGVzdA@192.168.100.1:8888#Example1");
  ASSERT_TRUE(ss);
  EXPECT_EQ(ss->Outbound["method"], "aes-128-gcm");
  EXPECT_EQ(ss->Outbound["password"], "test");
  auto plugin = parseOne("ss://cmM0LW1kNTpwYXNzd2Q@192.168.100.1:8888/?plugin=obfs-local%3Bobfs%3Dhttp#Example2");
  ASSERT_TRUE(plugin);
  EXPECT_EQ(plugin->Outbound["plugin"], "obfs-local");
  EXPECT_EQ(plugin->Outbound["plugin_opts"], "obfs=http");
  auto hysteria = parseOne(
      "hysteria://host:443?protocol=udp&auth=123456&peer=sni.domain&insecure=1&upmbps=100&downmbps=100&alpn=hysteria"
      "&obfs=xplus&obfsParam=123456&mport=1234,5000-6000#remarks");
  ASSERT_TRUE(hysteria);
  EXPECT_EQ(hysteria->Outbound["obfs"], "123456");
  auto password = parseOne(
      "ss://"
      "2022-blake3-aes-256-gcm:YctPZ6U7xPPcU%2Bgp3u%2B0tx%2FtRizJN9K8y%2BuKlW2qjlI%3D@192.168.100.1:8888#Example3");
  ASSERT_TRUE(password);
  EXPECT_EQ(password->Outbound["password"], "YctPZ6U7xPPcU+gp3u+0tx/tRizJN9K8y+uKlW2qjlI=");
  auto trojan =
      parseOne("trojan://password-%E5%AF%86%E7%A0%81@example.com:443?allowInsecure=1&sni=example.org&tfo=1#remarks");
  ASSERT_TRUE(trojan);
  EXPECT_EQ(trojan->Outbound["password"], "password-密码");
  EXPECT_EQ(trojan->Outbound["tls"]["server_name"], "example.org");
  EXPECT_EQ(trojan->Outbound["tls"]["insecure"], true);
}

}  // namespace
}  // namespace tarnwick::sharelink
