/*
 * Runs ParseClashConfig over real-world configuration files in the mihomo subdirectory of
 * TARNWICK_REALWORLD_DIR, and skips every test when that directory is absent. The fixture's read
 * loads a file and fails the test if it cannot. byTag indexes parsed nodes by tag so expected
 * outbounds can be looked up by name. The tests check which proxies of the example configuration
 * survive and their exact outbounds, that the YAML and JSON proxy lists agree entry by entry with
 * the full configuration, and that one file is rejected by the YAML reader.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "base/files.h"
#include "base/json.h"
#include "sharelink/clash.h"

namespace tarnwick::sharelink {
namespace {

const std::filesystem::path kMihomo = std::filesystem::path(TARNWICK_REALWORLD_DIR) / "mihomo";

class ClashRealWorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP in SetUp skips the test body as well, so missing inputs never count as failures.
    if (!std::filesystem::is_directory(kMihomo)) GTEST_SKIP() << "no real-world inputs at " << kMihomo;
  }

  static std::string read(const std::string& name) {
    auto text = base::readFile(kMihomo / name);
    EXPECT_TRUE(text) << name;
    // On a read failure the empty string goes on to ParseClashConfig, which rejects it, so the
    // test fails at its own assertion.
    return text ? *text : std::string();
  }

  static std::map<std::string, base::Json> byTag(const std::vector<Node>& nodes) {
    std::map<std::string, base::Json> result;
    // emplace keeps the first node when two share a tag.
    for (const auto& node : nodes) result.emplace(node.Tag, node.Outbound);
    return result;
  }
};

TEST_F(ClashRealWorldTest, ExampleConfigurationGivesItsUsableProxies) {
  auto nodes = ParseClashConfig(read("config.Alpha-05e8f13a.yaml"));
  ASSERT_TRUE(nodes) << nodes.error().text();
  std::vector<std::string> tags;
  for (const auto& node : *nodes) tags.push_back(node.Tag);
  // The others carry placeholder UUIDs ("uuid"), list-valued servers or types the engine lacks.
  EXPECT_EQ(tags, (std::vector<std::string>{"socks", "http", "snell", "ss1", "ss2", "ss3", "ss4-shadow-tls", "trojan",
                                            "trojan-grpc", "trojan-ws", "trojan-xtls", "hysteria", "hysteria2", "wg",
                                            "tuic", "ssh-out", "anytls"}));
  auto outbounds = byTag(*nodes);
  const std::pair<std::string, std::string> expected[] = {
      {"ss2", R"({"type":"shadowsocks","tag":"ss2","server":"server","server_port":443,
                  "method":"chacha20-ietf-poly1305","password":"password","plugin":"obfs"})"},
      {"trojan-grpc", R"({"type":"trojan","tag":"trojan-grpc","server":"server","server_port":443,"password":"example",
                          "tls":{"enabled":true,"server_name":"example.com"},
                          "transport":{"type":"grpc","service_name":"example"}})"},
      {"hysteria", R"({"type":"hysteria","tag":"hysteria","server":"server.com","server_port":443,
                       "auth_str":"yourpassword","up_mbps":30,"down_mbps":200,
                       "tls":{"enabled":true,"server_name":"server.com"}})"},
      {"wg", R"({"type":"wireguard","tag":"wg","server":"162.159.192.1","server_port":2480,
                 "private_key":"eCwEkOM27+1ZijQsFrM447ziCe5Rg41cWn4eTX62WjT=",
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
    // operator[] inserts a default Json for a tag that is absent, so a missing proxy fails this
    // comparison instead of throwing.
    EXPECT_EQ(outbounds[tag], *parsed) << base::writeDocument(outbounds[tag]);
  }
}

TEST_F(ClashRealWorldTest, YamlAndJsonFormsOfTheProxiesAgree) {
  auto full = ParseClashConfig(read("config.Alpha-05e8f13a.yaml"));
  auto yaml = ParseClashConfig(read("proxies.Alpha.yaml"));
  auto json = ParseClashConfig(read("proxies.Alpha.json"));
  ASSERT_TRUE(full && yaml && json);
  // Matching sizes first keeps the indexed loop inside all three results.
  ASSERT_EQ(yaml->size(), full->size());
  ASSERT_EQ(json->size(), full->size());
  // Entries are compared by position, so all three files must list their proxies in the same
  // order.
  for (std::size_t i = 0; i < full->size(); ++i) {
    EXPECT_EQ((*yaml)[i].Outbound, (*full)[i].Outbound) << (*full)[i].Tag;
    EXPECT_EQ((*json)[i].Outbound, (*full)[i].Outbound) << (*full)[i].Tag;
  }
}

TEST_F(ClashRealWorldTest, BareAsteriskIsAYamlError) {
  auto nodes = ParseClashConfig(read("config.Meta-ccc3f84d.yaml"));
  ASSERT_FALSE(nodes);
  // The failure must come from the YAML reader, not from a later proxy-level check.
  EXPECT_TRUE(nodes.error().text().starts_with("clash yaml: ")) << nodes.error().text();
}

}  // namespace
}  // namespace tarnwick::sharelink
