/*
 * Drives PrepareRuntimeConfig end to end. Each test writes a user config into the sandbox data
 * folder, runs the preparation into the runtime path with a fixed network probe, and reads the
 * written runtime JSON back to compare single fields or whole golden files. The fixture's active()
 * and runtime() paths are shared by every call, and prepare() bundles the call, the success check
 * and the read-back. Most tests then reread the active file to check it is byte-for-byte as
 * written. The failure cases check that no runtime file appears.
 */
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/json.h"
#include "runtime/runtime_config.h"
#include "seed/seed.h"
#include "support/json.h"
#include "support/sandbox.h"

namespace tarnwick::runtime {
namespace {

// Wraps the support helper so that expected documents can be written as JSON text.
base::Json parse(std::string_view text) { return testing::json(text); }

// A fixed way out, so that the TUN binding is the same on every machine.
NetworkProbe fixedProbe() {
  NetworkProbe probe;
  probe.routeLocalAddress = [](const platform::IpAddress& remote, std::uint16_t) -> base::Result<platform::IpAddress> {
    if (!remote.isIpv4()) return base::fail("no IPv6 route");
    return *platform::IpAddress::parse("192.168.50.10");
  };
  // Both adapters carry the routed address, yet the TUN expectations bind to "Ethernet 2". The
  // first list entry with the matching address is therefore not the one chosen, so both the names
  // and the order here shape that outcome.
  probe.interfaces = []() -> base::Result<std::vector<platform::NetworkInterface>> {
    return std::vector<platform::NetworkInterface>{
        {"vEthernet (WSL)", true, false, {*platform::IpAddress::parse("192.168.50.10")}},
        {"Ethernet 2", true, false, {*platform::IpAddress::parse("192.168.50.10")}},
    };
  };
  return probe;
}

class RuntimeConfigTest : public testing::SandboxedTest {
 protected:
  // The user's config inside the sandbox. Tests compare it after each run to show the preparation
  // did not rewrite it.
  std::filesystem::path active() const { return dataDir() / "config.json"; }
  // Matches what RuntimeConfigPath() returns, as the first test checks, so the fixture writes
  // where the application would look.
  std::filesystem::path runtime() const { return dataDir() / "runtime" / "config.runtime.json"; }
  void writeActive(std::string_view text) const { testing::writeFile(active(), text); }

  // Uses the overload that takes the port and the TUN flag directly. ASSERT_* cannot be used in a
  // function that returns a value, so a failure is only recorded and the read-back still runs. The
  // streamed message, including error(), is only evaluated when the check fails.
  base::Json prepare(std::int64_t port, bool tun) {
    auto status = PrepareRuntimeConfig(active(), runtime(), port, tun, fixedProbe());
    EXPECT_TRUE(status.has_value()) << status.error().text();
    return parse(testing::readFile(runtime()));
  }
};

TEST_F(RuntimeConfigTest, RuntimePathIsInTheRuntimeFolder) {
  // RuntimeConfigPath() returns a result that can fail, hence the has_value check before the path
  // comparison.
  auto path = RuntimeConfigPath();
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, dataDir() / "runtime" / "config.runtime.json");
}

TEST_F(RuntimeConfigTest, ControllerSecretReachesTheFileAndIsReported) {
  writeActive(seed::Get(seed::kConfigJson));
  // The options overload returns the secret it used. Here the secret must appear both in the
  // returned value and under experimental.clash_api.secret in the written file.
  RuntimeOptions options{.apiPort = 9091, .tun = false, .controllerSecret = "0123456789abcdef"};
  auto prepared = PrepareRuntimeConfig(active(), runtime(), options, fixedProbe());
  ASSERT_TRUE(prepared) << prepared.error().text();
  EXPECT_EQ(prepared->controllerSecret, "0123456789abcdef");
  auto written = parse(testing::readFile(runtime()));
  EXPECT_EQ(written["experimental"]["clash_api"]["secret"], "0123456789abcdef") << written.dump();
  // The user's file is only read.
  EXPECT_EQ(testing::readFile(active()), seed::Get(seed::kConfigJson));
}

// The seeded default configuration gives exactly the reviewed runtime files.
TEST_F(RuntimeConfigTest, SeedConfigurationMatchesGoldenFiles) {
  writeActive(seed::Get(seed::kConfigJson));
  // Each pair maps a TUN flag to its golden file. Both runs reuse the same active and runtime
  // paths, so the second run overwrites the first output.
  const std::pair<bool, const char*> cases[] = {{false, "seed_runtime.json"}, {true, "seed_runtime_tun.json"}};
  for (const auto& [tun, golden] : cases) {
    auto status = PrepareRuntimeConfig(active(), runtime(), 9091, tun, fixedProbe());
    ASSERT_TRUE(status.has_value()) << status.error().text();
    // TARNWICK_RUNTIME_GOLDEN_DIR comes from the build. The comparison is byte-exact, so the
    // writer's formatting and key order matter as well as the JSON content.
    std::string expected = testing::readFile(std::filesystem::path(TARNWICK_RUNTIME_GOLDEN_DIR) / golden);
    // An empty read is treated as a missing or broken golden file rather than reported as a
    // content mismatch.
    ASSERT_FALSE(expected.empty()) << golden;
    EXPECT_EQ(testing::readFile(runtime()), expected) << golden;
  }
  // The active file is only read.
  EXPECT_EQ(testing::readFile(active()), seed::Get(seed::kConfigJson));
}

TEST_F(RuntimeConfigTest, PortZeroOrLessMeansDefault) {
  // The smallest document that prepares successfully. It has no services, so the API service
  // checked below is the one the preparation adds.
  writeActive(R"({"outbounds":[{"type":"direct","tag":"direct"}]})");
  for (std::int64_t port : {0, -5}) {
    // Both 0 and -5 fall back to 9091, so any non-positive port is replaced, while a positive one
    // such as 18080 passes through unchanged.
    EXPECT_EQ(prepare(port, false)["services"][0]["listen_port"], 9091) << port;
  }
  EXPECT_EQ(prepare(18080, false)["services"][0]["listen_port"], 18080);
}

TEST_F(RuntimeConfigTest, FailuresAreWordedAndWriteNothing) {
  // prefix is matched with starts_with, so only the leading wording of each error is fixed and the
  // rest may carry parser detail.
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nothing: the file is missing
    const char* prefix;
  };
  // Covers reading, malformed JSON, top-level values that parse but are not objects (reported
  // under the same parse wording), and a group repair that finds no fallback outbound.
  const Case cases[] = {
      {"missing file", std::nullopt, "read config: "},
      {"bad JSON", std::string("{\"outbounds\": ["), "parse config JSON: "},
      {"a list", std::string("[1,2]"), "parse config JSON: "},
      {"the literal null", std::string("null"), "parse config JSON: "},
      {"empty groups without fallback", std::string(R"({"outbounds":[{"type":"selector","tag":"proxy"}]})"),
       "empty selector[proxy] and no direct/proxy"},
  };
  for (const auto& c : cases) {
    // Both files are cleared each round. Otherwise a runtime file left by an earlier case could
    // fail the does-not-exist check, and the missing-file case would find an input.
    std::filesystem::remove(active());
    std::filesystem::remove(runtime());
    if (c.content) writeActive(*c.content);
    auto status = PrepareRuntimeConfig(active(), runtime(), 9091, false, fixedProbe());
    ASSERT_FALSE(status.has_value()) << c.name;
    EXPECT_TRUE(status.error().text().starts_with(c.prefix)) << c.name << ": " << status.error().text();
    // A failed preparation must leave no runtime file at all, not a partial one.
    EXPECT_FALSE(std::filesystem::exists(runtime())) << c.name;
    if (c.content) {
      EXPECT_EQ(testing::readFile(active()), *c.content) << c.name;
    }
  }
}

TEST_F(RuntimeConfigTest, GroupsAreRepairedInTheRuntimeCopyOnly) {
  const std::string user = R"({"outbounds":[
      {"type":"selector","tag":"proxy","outbounds":["auto","direct"]},
      {"type":"urltest","tag":"auto","outbounds":["hk-1"," jp-2 "],"url":"https://x","interval":"3m"},
      {"type":"vless","tag":"hk-1","server":"1.1.1.1","server_port":443},
      {"type":"hysteria2","tag":"jp-2","server":"2.2.2.2","server_port":443},
      {"type":"selector","tag":"empty"},
      {"type":"direct","tag":"direct"}]})";
  writeActive(user);
  base::Json document = prepare(9091, false);
  // The proxy selector gets the leaf nodes hk-1 and jp-2 placed ahead of its own members auto and
  // direct.
  EXPECT_EQ(document["outbounds"][0]["outbounds"], parse(R"(["hk-1","jp-2","auto","direct"])"));
  // The urltest group becomes a selector: url and interval are dropped, the padded " jp-2 " is
  // trimmed, and the first member becomes the default.
  EXPECT_EQ(document["outbounds"][1],
            parse(R"({"type":"selector","tag":"auto","outbounds":["hk-1","jp-2"],"default":"hk-1"})"));
  // An empty selector is filled with direct, the fallback that the failure case above lacks.
  EXPECT_EQ(document["outbounds"][4],
            parse(R"({"type":"selector","tag":"empty","outbounds":["direct"],"default":"direct"})"));
  EXPECT_EQ(testing::readFile(active()), user);
}

TEST_F(RuntimeConfigTest, WireGuardOutboundsBecomeEndpoints) {
  // Three shapes are covered: single-peer fields at the top level, an explicit peers list with a
  // shared reserved value, and an IPv6 server. The existing tailscale endpoint must survive the
  // move.
  const std::string user = R"({
    "outbounds":[
      {"type":"selector","tag":"proxy","outbounds":["wg","wg-multi","direct"],"default":"wg"},
      {"type":"wireguard","tag":"wg","server":"203.0.113.5","server_port":51820,
       "local_address":["10.0.0.2/32","fd00::2/128"],"private_key":"cHJpdmF0ZQ==","peer_public_key":"cHVibGlj",
       "pre_shared_key":"cHNr","reserved":[1,2,3],"mtu":1280,"network":"udp","gso":true,"detour":"direct",
       "domain_resolver":"dns-local"},
      {"type":"wireguard","tag":"wg-multi","local_address":"10.1.0.2/32","private_key":"aw==","reserved":[9,9,9],
       "peers":[{"server":"198.51.100.1","server_port":1000,"public_key":"a","allowed_ips":["10.1.0.0/16"]},
                {"server":"198.51.100.2","server_port":1001,"public_key":"b","allowed_ips":["10.2.0.0/16"],"reserved":[0,0,1]}]},
      {"type":"wireguard","tag":"wg-v6","server":"2001:db8::5","server_port":51820,"private_key":"x","peer_public_key":"y"},
      {"type":"direct","tag":"direct"}],
    "endpoints":[{"type":"tailscale","tag":"ts"}],
    "route":{"final":"proxy"}})";
  writeActive(user);

  base::Json plain = prepare(9091, false);
  // Every wireguard entry leaves outbounds, while the selector still names wg and wg-multi by tag,
  // so references keep working across the move.
  EXPECT_EQ(plain["outbounds"], parse(R"([
      {"type":"selector","tag":"proxy","outbounds":["wg","wg-multi","direct"],"default":"wg"},
      {"type":"direct","tag":"direct"}])"));
  // Moved entries are appended after the user's endpoints. In the single-peer form, server,
  // server_port, peer_public_key, pre_shared_key and reserved gather into one peer that allows all
  // IPv4 and IPv6, local_address becomes address, and network and gso are dropped. In wg-multi the
  // outbound-level reserved [9,9,9] goes to the peer without its own, while the peer with [0,0,1]
  // keeps it.
  EXPECT_EQ(plain["endpoints"], parse(R"([
      {"type":"tailscale","tag":"ts"},
      {"type":"wireguard","tag":"wg","address":["10.0.0.2/32","fd00::2/128"],"private_key":"cHJpdmF0ZQ==","mtu":1280,
       "detour":"direct","domain_resolver":"dns-local",
       "peers":[{"address":"203.0.113.5","port":51820,"public_key":"cHVibGlj","pre_shared_key":"cHNr",
                 "reserved":[1,2,3],"allowed_ips":["0.0.0.0/0","::/0"]}]},
      {"type":"wireguard","tag":"wg-multi","address":"10.1.0.2/32","private_key":"aw==",
       "peers":[{"address":"198.51.100.1","port":1000,"public_key":"a","allowed_ips":["10.1.0.0/16"],"reserved":[9,9,9]},
                {"address":"198.51.100.2","port":1001,"public_key":"b","allowed_ips":["10.2.0.0/16"],"reserved":[0,0,1]}]},
      {"type":"wireguard","tag":"wg-v6","private_key":"x",
       "peers":[{"address":"2001:db8::5","port":51820,"public_key":"y","allowed_ips":["0.0.0.0/0","::/0"]}]}])"));

  // With TUN the endpoints are bound as their outbounds would be: not the IPv6 server.
  base::Json tun = prepare(9091, true);
  std::map<std::string, base::Json> bound;
  // A missing bind_interface is read as a JSON null, so absent and present bindings compare the
  // same way.
  for (const auto& endpoint : tun["endpoints"]) bound[endpoint["tag"]] = endpoint.value("bind_interface", base::Json());
  // The IPv4 servers of wg and wg-multi route through the probe, so both bind to "Ethernet 2".
  // wg-v6 has only an IPv6 server, which the probe fails, so it stays unbound.
  EXPECT_EQ(bound["wg"], "Ethernet 2");
  EXPECT_EQ(bound["wg-multi"], "Ethernet 2");
  EXPECT_TRUE(bound["wg-v6"].is_null());
  EXPECT_TRUE(bound["ts"].is_null());
  // After the wireguard entries leave, outbounds[1] is direct, and it is bound like the endpoints.
  EXPECT_EQ(tun["outbounds"][1]["bind_interface"], "Ethernet 2");

  EXPECT_EQ(testing::readFile(active()), user);
}

TEST_F(RuntimeConfigTest, RuntimeFolderIsCreated) {
  writeActive(R"({"outbounds":[{"type":"direct","tag":"direct"}]})");
  // Two missing folder levels under the data folder, which the preparation must create before
  // writing.
  std::filesystem::path nested = dataDir() / "a" / "b" / "runtime.json";
  auto status = PrepareRuntimeConfig(active(), nested, 9091, false, fixedProbe());
  ASSERT_TRUE(status.has_value()) << status.error().text();
  // Only that the output parses is checked here, not its content.
  EXPECT_TRUE(base::parseDocument(testing::readFile(nested)).has_value());
}

}  // namespace
}  // namespace tarnwick::runtime
