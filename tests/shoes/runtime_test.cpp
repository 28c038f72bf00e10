#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "base/files.h"
#include "platform/process.h"
#include "shoes/runtime_internal.h"
#include "support/program_run.h"
#include "support/sandbox.h"

namespace tarnwick::shoes {
namespace {

using base::Json;
using testing::readFile;
using testing::writeFile;

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string forwardSlashes(const std::filesystem::path& path) {
  std::string text = base::pathToUtf8(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

constexpr std::string_view kRepresentative = R"({
  "outbounds": [
    {"type": "selector", "tag": "proxy", "outbounds": ["auto", "direct", "hk-1", "jp-2", "us-3"], "default": "jp-2"},
    {"type": "urltest", "tag": "auto", "outbounds": ["hk-1", "jp-2"]},
    {"type": "vless", "tag": "hk-1", "server": "hk.example.com", "server_port": 443, "uuid": "u-1",
     "flow": "xtls-rprx-vision", "tls": {"enabled": true, "server_name": "sni.example.com",
     "reality": {"enabled": true, "public_key": "pk", "short_id": "ab"}}},
    {"type": "shadowsocks", "tag": "jp-2", "server": "2001:db8::1", "server_port": 8388,
     "method": "aes-256-gcm", "password": "p@ss: word"},
    {"type": "hysteria2", "tag": "us-3", "server": "us.example.com", "server_port": 443, "password": "x"},
    {"type": "direct", "tag": "direct"}
  ],
  "route": {
    "rules": [
      {"action": "sniff"},
      {"protocol": "dns", "action": "hijack-dns"},
      {"rule_set": "geosite-cn", "outbound": "direct"},
      {"domain_suffix": ["ads.example"], "action": "reject"},
      {"ip_cidr": ["8.8.8.8/32"], "domain_keyword": ["google"], "outbound": "hk-1"},
      {"rule_set": "custom", "outbound": "direct"}
    ],
    "rule_set": [{"tag": "custom", "type": "local", "format": "binary", "path": "rule-set/custom.srs"}]
  }
})";

constexpr std::string_view kRepresentativeYaml = R"(- clash_api_address: 127.0.0.1:9090
  cors_origins:
    - "*"
  secret: s3cret
- client_group: proxy
  client_proxies:
    - address: hk.example.com:443
      name: hk-1
      protocol:
        protocol:
          type: vless
          user_id: u-1
        public_key: pk
        short_id: ab
        sni_hostname: sni.example.com
        type: reality
        vision: true
    - address: "[2001:db8::1]:8388"
      name: jp-2
      protocol:
        cipher: aes-256-gcm
        password: "p@ss: word"
        type: shadowsocks
  default: jp-2
  strategy: selector
- address: 127.0.0.1:7890
  name: mixed-in
  protocol:
    type: mixed
    udp_enabled: true
  rules:
    - client_chain: direct
      masks:
        any:
          - ip_cidr:
              - 10.0.0.0/8
              - 172.16.0.0/12
              - 192.168.0.0/16
              - 127.0.0.0/8
              - fc00::/7
      no_resolve: true
    - client_chain: direct
      masks:
        any:
          - path: @DATA@/rule-set/geosite-cn.srs
          - domain_suffix:
              - cn
    - action: block
      masks:
        domain_suffix:
          - ads.example
    - client_chain: proxy
      masks:
        any:
          - domain_keyword:
              - google
          - ip_cidr:
              - 8.8.8.8/32
    - client_chain: direct
      masks:
        path: @DATA@/rule-set/custom.srs
    - client_chain: proxy
      masks: 0.0.0.0/0
  sniff: true
)";

#define SOCKS(tag) R"({"type":"socks","tag":")" tag R"(","server":"h","server_port":1})"
#define HY2(tag) R"({"type":"hysteria2","tag":")" tag R"(","server":"h","server_port":1})"

class ShoesRuntimeTest : public testing::SandboxedTest {
 protected:
  std::filesystem::path writeConfig(std::string_view json, const char* name = "config.json") {
    auto path = dataDir() / name;
    writeFile(path, json);
    return path;
  }

  ShoesRuntimeSettings settings(std::string groupKey = "type") const {
    return {.controllerPort = 9090, .mixedPort = 7890, .secret = "s3cret", .groupKey = groupKey, .dataDir = dataDir()};
  }

  YAML::Node build(std::string_view json) {
    auto yaml = buildShoesRuntimeYaml(Json::parse(json), settings());
    EXPECT_TRUE(yaml) << yaml.error().text();
    return YAML::Load(yaml.value_or(""));
  }

  Json rulesFor(std::string_view route) {
    return buildShoesRules(Json::parse(R"({"route":)" + std::string(route) + "}"), dataDir());
  }
};

TEST_F(ShoesRuntimeTest, RepresentativeConfigurationGivesExactYaml) {
  writeFile(dataDir() / "rule-set" / "geosite-cn.srs", "srs");
  writeFile(dataDir() / "rule-set" / "geoip-cn.srs", "");
  writeFile(dataDir() / "rule-set" / "custom.srs", "srs");
  auto yaml = buildShoesRuntimeYaml(Json::parse(kRepresentative), settings("strategy"));
  ASSERT_TRUE(yaml) << yaml.error().text();
  EXPECT_EQ(*yaml, replaceAll(std::string(kRepresentativeYaml), "@DATA@", forwardSlashes(dataDir())));
}

struct SelectionCase {
  std::string name;
  std::string outbounds;  // the "outbounds" entry, JSON
  std::vector<std::string> expectedNames;
  std::string expectedDefault;
};

void PrintTo(const SelectionCase& c, std::ostream* out) { *out << c.name; }

class ShoesSelectionTest : public ShoesRuntimeTest, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(ShoesSelectionTest, OffersTheMainSelectorsNodes) {
  const auto& c = GetParam();
  YAML::Node root = build(R"({"outbounds":)" + c.outbounds + "}");
  std::vector<std::string> names;
  for (const auto& proxy : root[1]["client_proxies"]) names.push_back(proxy["name"].as<std::string>());
  EXPECT_EQ(names, c.expectedNames);
  EXPECT_EQ(root[1]["default"].as<std::string>(), c.expectedDefault);
}

INSTANTIATE_TEST_SUITE_P(
    Selection, ShoesSelectionTest,
    ::testing::Values(
        SelectionCase{"UntranslatableDefaultFallsBackToFirst",
                      R"([{"type":"selector","tag":"proxy","outbounds":["direct","hk-1","jp-2"],"default":"jp-2"},
                          {"type":"vless","tag":"hk-1","server":"h","server_port":443,"uuid":"u",
                           "tls":{"enabled":true}},)" HY2("jp-2") "]",
                      {"hk-1"},
                      "hk-1"},
        SelectionCase{"LaterSelectorsWhileNoDefault",
                      R"([{"type":"selector","tag":"proxy","outbounds":["X"]},
                          {"type":"selector","tag":"s2","outbounds":["A","B"],"default":"B"},
                          {"type":"selector","tag":"s3","outbounds":["C"]},)" SOCKS("X") "," SOCKS("A") "," SOCKS(
                          "B") "," SOCKS("C") "]",
                      {"X", "A", "B"},
                      "B"},
        SelectionCase{"EmptyDefaultKeepsLooking",
                      R"([{"type":"selector","tag":"proxy","outbounds":["A"],"default":""},
                          {"type":"selector","tag":"s2","outbounds":["B"]},)" SOCKS("A") "," SOCKS("B") "]",
                      {"A", "B"},
                      "A"},
        SelectionCase{"MemberInTwoSelectorsOfferedOnce",
                      R"([{"type":"selector","tag":"proxy","outbounds":["A","B","A"]},
                          {"type":"selector","tag":"s2","outbounds":["B","C"]},)" SOCKS("A") "," SOCKS("B") "," SOCKS(
                          "C") "]",
                      {"A", "B", "C"},
                      "A"},
        SelectionCase{"NoSelectorOffersEveryTranslatableOutbound",
                      "[" SOCKS("A") "," HY2("B") "," SOCKS("C") R"(,{"type":"direct","tag":"direct"}])",
                      {"A", "C"},
                      "A"},
        SelectionCase{"NothingTranslatableGivesPlaceholder",
                      "[" HY2("A") R"(,{"type":"direct","tag":"direct"}])",
                      {"direct"},
                      "direct"},
        SelectionCase{
            "SelectorWithoutTranslatableMembersFallsBack",
            R"([{"type":"selector","tag":"proxy","outbounds":["B"],"default":"B"},)" HY2("B") "," SOCKS("A") "]",
            {"A"},
            "A"},
        SelectionCase{"LaterOutboundWithSameTagReplaces",
                      R"([{"type":"selector","tag":"proxy","outbounds":["A"]},)" HY2("A") "," SOCKS("A") "]",
                      {"A"},
                      "A"},
        SelectionCase{"MembersOfOtherKindsAndUntaggedOutboundsIgnored",
                      R"([{"type":"selector","tag":"proxy","outbounds":[5,null,"block","dns","A"]},
                          {"type":"socks","server":"h","server_port":1},
                          {"type":"socks","tag":"","server":"h","server_port":1}, "text", 7,)" SOCKS("A") "]",
                      {"A"},
                      "A"},
        SelectionCase{"NoOutbounds", "null", {"direct"}, "direct"}),
    [](const auto& info) { return info.param.name; });

TEST_F(ShoesRuntimeTest, PlaceholderProxyIsALoopbackSocksEntry) {
  YAML::Node root = build(R"({"outbounds":[]})");
  ASSERT_EQ(root.size(), 3u);
  const auto& placeholder = root[1]["client_proxies"][0];
  EXPECT_EQ(placeholder["address"].as<std::string>(), "127.0.0.1:0");
  EXPECT_EQ(placeholder["protocol"]["type"].as<std::string>(), "socks");
  EXPECT_EQ(root[1]["type"].as<std::string>(), "selector");
}

TEST_F(ShoesRuntimeTest, PortsBelowOneAndEmptySecretTakeDefaults) {
  auto path = writeConfig(R"({"outbounds":[]})");
  auto content = RenderRuntimeShoesConfig(path, "", 0, -3, "");
  ASSERT_TRUE(content) << content.error().text();
  YAML::Node root = YAML::Load(*content);
  EXPECT_EQ(root[0]["clash_api_address"].as<std::string>(), "127.0.0.1:9090");
  EXPECT_EQ(root[0]["secret"].as<std::string>(), "quorvane");
  EXPECT_EQ(root[2]["address"].as<std::string>(), "127.0.0.1:7890");
}

TEST_F(ShoesRuntimeTest, HostileTagsAndSecretStayValues) {
  const std::string secret = "s\nclash_api_address: 0.0.0.0:1";
  auto yaml = buildShoesRuntimeYaml(
      Json::parse(R"({"outbounds":[{"type":"socks","tag":"- x: [y] #z","server":"h","server_port":1}]})"),
      {.secret = secret, .groupKey = "type", .dataDir = dataDir()});
  ASSERT_TRUE(yaml);
  YAML::Node root = YAML::Load(*yaml);
  EXPECT_EQ(root[0]["secret"].as<std::string>(), secret);
  EXPECT_EQ(root[0]["clash_api_address"].as<std::string>(), "127.0.0.1:9090");
  EXPECT_EQ(root[1]["default"].as<std::string>(), "- x: [y] #z");
}

TEST_F(ShoesRuntimeTest, HandWrittenFileIsCopiedWithoutReadingTheActiveFile) {
  const std::string own = "- clash_api_address: 127.0.0.1:1\n  # mine\n";
  writeFile(home() / "own.yaml", own);
  auto runtime = dataDir() / "runtime" / "config.runtime.shoes.yaml";
  auto prepared = PrepareRuntimeShoesConfig(dataDir() / "missing.json", runtime, base::pathToUtf8(home() / "own.yaml"),
                                            9090, 7890, "s");
  ASSERT_TRUE(prepared) << prepared.error().text();
  EXPECT_EQ(readFile(runtime), own);
}

TEST_F(ShoesRuntimeTest, EmptyOrUnreadableHandWrittenFileIsIgnored) {
  auto active = writeConfig(R"({"outbounds":[)" SOCKS("A") "]}");
  writeFile(home() / "empty.yaml", "");
  for (const auto& own : {home() / "empty.yaml", home() / "absent.yaml", home()}) {
    auto runtime = dataDir() / "runtime" / "out.yaml";
    auto prepared = PrepareRuntimeShoesConfig(active, runtime, base::pathToUtf8(own), 9090, 7890, "s");
    ASSERT_TRUE(prepared) << prepared.error().text();
    EXPECT_EQ(YAML::Load(readFile(runtime))[1]["default"].as<std::string>(), "A") << own;
  }
}

TEST_F(ShoesRuntimeTest, FailuresNameTheirStepAndWriteNothing) {
  auto runtime = dataDir() / "runtime" / "out.yaml";
  struct Case {
    std::string content;  // empty: no file
    std::string prefix;
  };
  for (const auto& c : {Case{"", "read user config: "}, Case{"{nope", "parse config JSON: "},
                        Case{"[1,2]", "parse config JSON: "}, Case{"null", "parse config JSON: "}}) {
    auto active = dataDir() / "active.json";
    std::filesystem::remove(active);
    if (!c.content.empty()) writeConfig(c.content, "active.json");
    auto prepared = PrepareRuntimeShoesConfig(active, runtime, "", 9090, 7890, "s");
    ASSERT_FALSE(prepared) << c.content;
    EXPECT_TRUE(prepared.error().text().starts_with(c.prefix)) << prepared.error().text();
    EXPECT_FALSE(std::filesystem::exists(runtime));
  }
}

TEST_F(ShoesRuntimeTest, UnwritableRuntimeFolderIsAnError) {
  auto active = writeConfig(R"({"outbounds":[]})");
  writeFile(dataDir() / "blocker", "file, not a folder");
  EXPECT_FALSE(PrepareRuntimeShoesConfig(active, dataDir() / "blocker" / "out.yaml", "", 9090, 7890, "s"));
}

TEST_F(ShoesRuntimeTest, RuntimePathLiesBesideTheSingBoxRuntimeFile) {
  auto path = RuntimeShoesConfigPath();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, dataDir() / "runtime" / "config.runtime.shoes.yaml");
}

struct RouteRuleCase {
  std::string name;
  std::string rule;                     // one route rule, JSON
  std::optional<std::string> expected;  // the shoes rule, JSON; nothing when left out
};

void PrintTo(const RouteRuleCase& c, std::ostream* out) { *out << c.name; }

class ShoesRouteRuleTest : public ShoesRuntimeTest, public ::testing::WithParamInterface<RouteRuleCase> {};

TEST_P(ShoesRouteRuleTest, TranslatesOneRule) {
  const auto& c = GetParam();
  writeFile(dataDir() / "rule-set" / "custom.srs", "x");
  std::filesystem::create_directories(dataDir() / "rule-set" / "folder.srs");
  writeFile(home() / "elsewhere.srs", "x");
  std::string definitions = R"([{"tag":"custom","path":"rule-set/custom.srs"},
      {"tag":"missing","path":"rule-set/missing.srs"},{"tag":"folder","path":"rule-set/folder.srs"},
      {"tag":"absolute","path":)" +
                            Json(base::pathToUtf8(home() / "elsewhere.srs")).dump() + "}]";
  Json rules = rulesFor(R"({"rules":[)" + c.rule + R"(],"rule_set":)" + definitions + "}");
  if (!c.expected) {
    EXPECT_EQ(rules.size(), 3u) << rules.dump();
    return;
  }
  ASSERT_EQ(rules.size(), 4u) << rules.dump();
  std::string expected = replaceAll(*c.expected, "@DATA@", forwardSlashes(dataDir()));
  expected = replaceAll(expected, "@HOME@", forwardSlashes(home()));
  EXPECT_EQ(rules[2], Json::parse(expected)) << rules[2].dump();
}

INSTANTIATE_TEST_SUITE_P(
    RouteRules, ShoesRouteRuleTest,
    ::testing::Values(
        RouteRuleCase{"Sniff", R"({"action":"sniff","domain_suffix":["a"]})", std::nullopt},
        RouteRuleCase{"HijackDns", R"({"action":"hijack-dns","ip_cidr":["1.1.1.1/32"]})", std::nullopt},
        RouteRuleCase{"PrivateAddresses", R"({"ip_is_private":true,"outbound":"direct","ip_cidr":["1.0.0.0/8"]})",
                      std::nullopt},
        RouteRuleCase{"ChinaRuleSetOnly", R"({"rule_set":"geosite-cn","outbound":"direct"})", std::nullopt},
        RouteRuleCase{"ChinaIpRuleSetOnly", R"({"rule_set":"geoip-cn","outbound":"direct"})", std::nullopt},
        RouteRuleCase{"RejectSingleSuffixUnwrapped", R"({"domain_suffix":["ads.example"],"action":"reject"})",
                      R"({"action":"block","masks":{"domain_suffix":["ads.example"]}})"},
        RouteRuleCase{"BlockOutbound", R"({"domain_keyword":["x"],"outbound":"block"})",
                      R"({"action":"block","masks":{"domain_keyword":["x"]}})"},
        RouteRuleCase{"DirectWinsOverReject", R"({"ip_cidr":["1.2.3.4/32"],"outbound":"direct","action":"reject"})",
                      R"({"client_chain":"direct","masks":{"ip_cidr":["1.2.3.4/32"]}})"},
        RouteRuleCase{"NodeOutboundGoesToProxy", R"({"domain_suffix":["x"],"outbound":"hk-1"})",
                      R"({"client_chain":"proxy","masks":{"domain_suffix":["x"]}})"},
        RouteRuleCase{"NamesCompareExactly", R"({"domain_suffix":["x"],"outbound":"Direct","action":"Reject"})",
                      R"({"client_chain":"proxy","masks":{"domain_suffix":["x"]}})"},
        RouteRuleCase{"SeveralMasksInFixedOrder",
                      R"({"ip_cidr":["1.0.0.0/8"],"rule_set":"custom","domain_keyword":["k"],"domain_suffix":["s"],
                          "outbound":"direct"})",
                      R"({"client_chain":"direct","masks":{"any":[{"domain_suffix":["s"]},{"domain_keyword":["k"]},
                          {"ip_cidr":["1.0.0.0/8"]},{"path":"@DATA@/rule-set/custom.srs"}]}})"},
        RouteRuleCase{"NonStringElementsDropped", R"({"domain_suffix":[1,"a",null],"domain_keyword":[2]})",
                      R"({"client_chain":"proxy","masks":{"domain_suffix":["a"]}})"},
        RouteRuleCase{"SingleStringInsteadOfList", R"({"domain_suffix":"a","outbound":"direct"})", std::nullopt},
        RouteRuleCase{"OtherMatchFieldsNotTranslated", R"({"domain":["a.example"],"port":[443]})", std::nullopt},
        RouteRuleCase{"AbsoluteRuleSetPath", R"({"rule_set":"absolute"})",
                      R"({"client_chain":"proxy","masks":{"path":"@HOME@/elsewhere.srs"}})"},
        RouteRuleCase{"RuleSetFileMissing", R"({"rule_set":"missing"})", std::nullopt},
        RouteRuleCase{"RuleSetIsAFolder", R"({"rule_set":"folder"})", std::nullopt},
        RouteRuleCase{"RuleSetNotDefined", R"({"rule_set":"unknown"})", std::nullopt},
        RouteRuleCase{"RuleSetAsList", R"({"rule_set":["custom"]})", std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST_F(ShoesRuntimeTest, ChinaRuleTakesTheRuleSetFilesThatHoldSomething) {
  Json suffix = Json{{"domain_suffix", {"cn"}}};
  EXPECT_EQ(rulesFor("{}")[1], (Json{{"client_chain", "direct"}, {"masks", {{"any", Json::array({suffix})}}}}));

  writeFile(dataDir() / "rule-set" / "geosite-cn.srs", "");
  writeFile(dataDir() / "rule-set" / "geoip-cn.srs", "ip");
  std::string prefix = forwardSlashes(dataDir() / "rule-set");
  EXPECT_EQ(rulesFor("{}")[1]["masks"]["any"], Json::array({Json{{"path", prefix + "/geoip-cn.srs"}}, suffix}));

  writeFile(dataDir() / "rule-set" / "geosite-cn.srs", "site");
  EXPECT_EQ(rulesFor("{}")[1]["masks"]["any"], Json::array({Json{{"path", prefix + "/geosite-cn.srs"}},
                                                            Json{{"path", prefix + "/geoip-cn.srs"}}, suffix}));
}

TEST_F(ShoesRuntimeTest, RulesStartPrivateAndEndWithEverythingThroughTheProxy) {
  Json rules = rulesFor(R"({"rules":[{"domain_suffix":["x"]}]})");
  ASSERT_EQ(rules.size(), 4u);
  EXPECT_EQ(rules[0], Json::parse(R"({"client_chain":"direct","no_resolve":true,"masks":{"any":[{"ip_cidr":
      ["10.0.0.0/8","172.16.0.0/12","192.168.0.0/16","127.0.0.0/8","fc00::/7"]}]}})"));
  EXPECT_EQ(rules[3], Json::parse(R"({"client_chain":"proxy","masks":"0.0.0.0/0"})"));
  EXPECT_EQ(rulesFor(R"({"rules":"x"})").size(), 3u);
  EXPECT_EQ(rulesFor("[1]").size(), 3u);
}

// tarnwick-cli runtime-shoes, run as a real child process.
class RuntimeShoesCommandTest : public ShoesRuntimeTest {
 protected:
  platform::ProcessOutput run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "runtime-shoes");
    return testing::runToEnd(TARNWICK_CLI, std::move(arguments));
  }
};

TEST_F(RuntimeShoesCommandTest, PrintsTheYamlOrWritesIt) {
  auto active = writeConfig(R"({"outbounds":[)" SOCKS("A") "]}");
  auto printed = run({base::pathToUtf8(active), "--secret", "abc"});
  ASSERT_EQ(printed.exitCode, 0) << printed.output;
  YAML::Node root = YAML::Load(printed.output);
  EXPECT_EQ(root[0]["secret"].as<std::string>(), "abc");
  EXPECT_EQ(root[0]["clash_api_address"].as<std::string>(), "127.0.0.1:9090");
  EXPECT_EQ(root[1]["default"].as<std::string>(), "A");
  EXPECT_EQ(root[2]["address"].as<std::string>(), "127.0.0.1:7890");

  auto out = dataDir() / "runtime" / "cli.yaml";
  auto written = run({base::pathToUtf8(active), "--secret", "abc", "--out", base::pathToUtf8(out)});
  ASSERT_EQ(written.exitCode, 0) << written.output;
  EXPECT_EQ(written.output, "");
  EXPECT_EQ(readFile(out), printed.output);

  writeFile(home() / "own.yaml", "own: file\n");
  auto own = run({base::pathToUtf8(active), "--shoes-config", base::pathToUtf8(home() / "own.yaml")});
  ASSERT_EQ(own.exitCode, 0) << own.output;
  EXPECT_EQ(own.output, "own: file\n");
}

TEST_F(RuntimeShoesCommandTest, FailuresGoToStandardErrorWithStatusOne) {
  auto missing = run({base::pathToUtf8(dataDir() / "absent.json")});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_TRUE(missing.output.starts_with("read user config: ")) << missing.output;
  EXPECT_EQ(run({}).exitCode, 1);
  EXPECT_EQ(run({"a.json", "--out"}).exitCode, 1);
  EXPECT_EQ(run({"a.json", "b.json"}).exitCode, 1);
}

}  // namespace
}  // namespace tarnwick::shoes
