#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "sharelink/clash.h"
#include "support/realworld_clash.h"

namespace tarnwick::sharelink {
namespace {

const std::filesystem::path kMihomo = std::filesystem::path(TARNWICK_REALWORLD_DIR) / "mihomo";

class ClashRealWorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::is_directory(kMihomo)) GTEST_SKIP() << "no real-world inputs at " << kMihomo;
  }

  static std::string read(const std::string& name) {
    auto text = base::readFile(kMihomo / name);
    EXPECT_TRUE(text) << name;
    return text ? *text : std::string();
  }

  static std::map<std::string, base::Json> byTag(const std::vector<Node>& nodes) {
    std::map<std::string, base::Json> result;
    for (const auto& node : nodes) result.emplace(node.Tag, node.Outbound);
    return result;
  }
};

void expectExpectedRefusals(const std::vector<RefusedProxy>& refused) {
  std::vector<std::pair<std::string, std::string>> actual;
  for (const auto& proxy : refused) actual.emplace_back(proxy.name, proxy.reason);
  EXPECT_EQ(actual, testing::kRefusedRealWorldClashProxies);
}

TEST_F(ClashRealWorldTest, ExampleConfigurationGivesItsUsableProxies) {
  std::vector<RefusedProxy> refused;
  auto nodes = ParseClashConfig(read("config.Alpha-05e8f13a.yaml"), refused);
  ASSERT_TRUE(nodes) << nodes.error().text();
  std::vector<std::string> tags;
  for (const auto& node : *nodes) tags.push_back(node.Tag);
  EXPECT_EQ(tags,
            (std::vector<std::string>{"socks", "http", "ss1", "ss2", "ss3", "trojan", "trojan-grpc", "trojan-ws",
                                      "trojan-xtls", "hysteria", "hysteria2", "wg", "tuic", "ssh-out", "anytls"}));
  expectExpectedRefusals(refused);
  auto outbounds = byTag(*nodes);
  const std::pair<std::string, std::string> expected[] = {
      {"ss2", R"({"type":"shadowsocks","tag":"ss2","server":"server","server_port":443,
                  "method":"chacha20-ietf-poly1305","password":"password","plugin":"obfs-local",
                  "plugin_opts":"obfs=tls"})"},
      {"ss3", R"({"type":"shadowsocks","tag":"ss3","server":"server","server_port":443,
                  "method":"chacha20-ietf-poly1305","password":"password","plugin":"v2ray-plugin",
                  "plugin_opts":"mode=websocket"})"},
      {"trojan-grpc", R"({"type":"trojan","tag":"trojan-grpc","server":"server","server_port":443,"password":"example",
                          "tls":{"enabled":true,"server_name":"example.com"},
                          "transport":{"type":"grpc","service_name":"example"}})"},
      {"hysteria", R"({"type":"hysteria","tag":"hysteria","server":"server.com","server_port":443,
                       "auth_str":"yourpassword","up_mbps":30,"down_mbps":200,
                       "tls":{"enabled":true,"server_name":"server.com"}})"},
      {"wg", R"({"type":"wireguard","tag":"wg","server":"162.159.192.1","server_port":2480,
                 "private_key":"eCtXsJZ27+4PbhDkHnB923tkUn2Gj59wZw5wFA75MnU=",
                 "peer_public_key":"Cr8hWlKvtDt7nrvf+f0brNQQzabAqrjfBvas9pmowjo=","local_address":["172.16.0.2"]})"},
      {"tuic", R"({"type":"tuic","tag":"tuic","server":"www.example.com","server_port":10443,
                   "uuid":"00000000-0000-0000-0000-000000000001","password":"PASSWORD_1","udp_relay_mode":"native",
                   "tls":{"enabled":true,"server_name":"www.example.com","alpn":["h3"]}})"},
      {"anytls", R"({"type":"anytls","tag":"anytls","server":"1.2.3.4","server_port":443,"password":"<your password>",
                     "tls":{"enabled":true,"server_name":"1.2.3.4"}})"},
  };
  for (const auto& [tag, outbound] : expected) {
    SCOPED_TRACE(tag);
    auto parsed = base::parseJson(outbound);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(outbounds[tag], *parsed) << base::writeDocument(outbounds[tag]);
  }
}

TEST_F(ClashRealWorldTest, RefusedProxiesSayWhatTheEngineLacks) {
  auto nodes = ParseClashConfig(
      "proxies:\n"
      "  - {name: ss4-shadow-tls, type: ss, server: server, port: 443, cipher: chacha20-ietf-poly1305,\n"
      "     password: password, plugin: shadow-tls, plugin-opts: {host: cloud.tencent.com, version: 2}}\n");
  ASSERT_FALSE(nodes);
  EXPECT_EQ(nodes.error().text(), "clash proxies: ss: plugin \"shadow-tls\" is not supported by sing-box");
}

TEST_F(ClashRealWorldTest, EveryOutboundHasWhatTheEngineNeeds) {
  for (const char* name : {"config.Alpha-05e8f13a.yaml", "proxies.Alpha.json"}) {
    auto nodes = ParseClashConfig(read(name));
    ASSERT_TRUE(nodes) << name;
    for (const auto& node : *nodes) {
      SCOPED_TRACE(node.Tag);
      const base::Json& outbound = node.Outbound;
      auto port = outbound["server_port"].get<std::int64_t>();
      EXPECT_TRUE(port >= 1 && port <= 65535);
      std::string type = outbound["type"].get<std::string>();
      if (type == "hysteria" || type == "hysteria2" || type == "tuic") {
        EXPECT_FALSE(outbound["tls"].contains("utls"));
      }
      if (outbound.contains("plugin")) {
        EXPECT_TRUE(outbound["plugin"] == "obfs-local" || outbound["plugin"] == "v2ray-plugin");
      }
      if (outbound.contains("transport")) {
        for (const auto& [key, value] : outbound["transport"].items()) {
          if (key == "path" || key == "service_name") {
            EXPECT_FALSE(value.get<std::string>().starts_with("["));
          }
        }
      }
    }
  }
}

TEST_F(ClashRealWorldTest, YamlAndJsonFormsOfTheProxiesAgree) {
  std::vector<RefusedProxy> yamlRefused;
  std::vector<RefusedProxy> jsonRefused;
  auto full = ParseClashConfig(read("config.Alpha-05e8f13a.yaml"));
  auto yaml = ParseClashConfig(read("proxies.Alpha.yaml"), yamlRefused);
  auto json = ParseClashConfig(read("proxies.Alpha.json"), jsonRefused);
  ASSERT_TRUE(full && yaml && json);
  expectExpectedRefusals(yamlRefused);
  expectExpectedRefusals(jsonRefused);
  ASSERT_EQ(yaml->size(), full->size());
  ASSERT_EQ(json->size(), full->size());
  for (std::size_t i = 0; i < full->size(); ++i) {
    EXPECT_EQ((*yaml)[i].Outbound, (*full)[i].Outbound) << (*full)[i].Tag;
    EXPECT_EQ((*json)[i].Outbound, (*full)[i].Outbound) << (*full)[i].Tag;
  }
}

TEST_F(ClashRealWorldTest, BareAsteriskIsAYamlError) {
  auto nodes = ParseClashConfig(read("config.Meta-ccc3f84d.yaml"));
  ASSERT_FALSE(nodes);
  EXPECT_TRUE(nodes.error().text().starts_with("clash yaml: ")) << nodes.error().text();
}

}  // namespace
}  // namespace tarnwick::sharelink
