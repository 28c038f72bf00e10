/*
 * Tests ParseClashConfig, which turns a Clash-style YAML or JSON document into nodes whose
 * Outbound is a JSON object in sing-box outbound form. The helpers json and outbounds turn literal
 * text into the values compared, and outbounds also fails the current test when the whole
 * configuration is rejected. The cases cover which proxies survive, exact error texts at
 * configuration and proxy level, and how YAML scalars keep their kinds. They also cover flattening
 * of nested option maps, anchors and merge keys, JSON input, and time limits on hostile documents.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/json.h"
#include "sharelink/clash.h"

namespace tarnwick::sharelink {
namespace {

// On a parse failure this records a test failure and returns a default Json, so the comparison
// that uses it fails instead of crashing.
base::Json json(std::string_view text) {
  auto parsed = base::parseJson(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : base::Json();
}

// The outbounds of a configuration that must parse.
std::vector<base::Json> outbounds(std::string_view config) {
  auto nodes = ParseClashConfig(config);
  // Text after << is evaluated only when the expectation fails, so error() is read only on a
  // failed parse.
  EXPECT_TRUE(nodes) << nodes.error().text();
  std::vector<base::Json> result;
  // On failure the result stays empty, and the caller's size assertion then stops the test.
  if (nodes) {
    for (const auto& node : *nodes) result.push_back(node.Outbound);
  }
  return result;
}

// Spliced into the YAML of FlattensNestedOptionsOneLevel, where it must come back unchanged as the
// vless uuid.
constexpr std::string_view kUUID = "01234567-89ab-cdef-0123-456789abcdef";

// The ssr entry and the bare string are dropped without failing the parse because the vmess entry
// succeeds. In the next test a configuration holding only such an entry is an error.
TEST(ClashConfigTest, KeepsGoodProxiesAndDropsBadOnes) {
  auto result = outbounds(R"(
proxies:
  - name: "vm"
    type: vmess
    server: vm.example
    port: 443
    uuid: 01234567-89ab-cdef-0123-456789abcdef
    alterId: 0
    network: ws
    tls: true
    ws-opts:
      path: /ray
      headers:
        Host: cdn.example
  - name: old
    type: ssr
    server: s.example
    port: 1
  - just a string
)");
  ASSERT_EQ(result.size(), 1u);
  // The expected outbound adds security "auto" and a TLS server_name copied from server. Its
  // transport keeps the ws path but not the Host header given in ws-opts.
  EXPECT_EQ(result[0], json(R"({"type":"vmess","tag":"vm","server":"vm.example","server_port":443,
      "uuid":"01234567-89ab-cdef-0123-456789abcdef","security":"auto","alter_id":0,
      "transport":{"type":"ws","path":"/ray"},"tls":{"enabled":true,"server_name":"vm.example"}})"))
      << base::writeDocument(result[0]);
}

TEST(ClashConfigTest, ReportsConfigurationLevelFailures) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The cases show the order of checks: blank text, then absence of the word "proxies", then a
  // proxies key that is missing or not a list, then per-proxy errors. A single failing map entry
  // reports its own message, while entries that are not maps give "none parsed". The trojan case
  // shows the lowercased type, a default tag of type plus "-node", and an unquoted numeric server
  // counted as missing.
  const Case cases[] = {
      {"  \n\t", "empty clash config"},
      {"mixed-port: 7890\nmode: rule\n", "not a clash config"},
      // The word that marks a configuration is found in any case, up to the last byte.
      {"mode: rule\nproxies", "not a clash config"},
      {"{mode: rule}", "not a clash config"},
      {"mode: rule\nPROXIES:", "clash config: no proxies"},
      {"mode: rule\n'Proxies': 1\n", "clash config: no proxies"},
      {"mode: rule\n\"pROXIES\": 1\n", "clash config: no proxies"},
      {"{ProXies: 1}", "clash config: no proxies"},
      {"proxies: 5\n", "clash config: proxies is not a list"},
      {"proxies:\n", "clash config: proxies is not a list"},
      {"# proxies: none here\nmode: rule\n", "clash config: no proxies"},
      {"proxies:\n  - {name: a, type: ssr, server: h, port: 1}\n", "clash proxies: ssr is not supported by sing-box"},
      {"proxies:\n  - {name: a, server: h, port: 1}\n", "clash proxies: proxy missing type"},
      {"proxies:\n  - {name: a, type: ss, server: h}\n", "clash proxies: ss \"a\": incomplete server/port"},
      {"proxies:\n  - {type: Trojan, server: 1234, port: 443, password: p}\n",
       "clash proxies: trojan \"trojan-node\": incomplete server/port"},
      {"proxies:\n  - {name: a, type: kcp, server: h, port: 1}\n", "clash proxies: clash type \"kcp\" not supported"},
      {"proxies:\n  - 1\n  - [a]\n", "clash proxies: none parsed"},
      {"proxies: []\n", "clash proxies: none parsed"},
  };
  for (const auto& c : cases) {
    auto nodes = ParseClashConfig(c.text);
    ASSERT_FALSE(nodes) << c.text;
    EXPECT_EQ(nodes.error().text(), c.error) << c.text;
  }
}

// In these cases text starting with "[" or "{" is reported under "clash json/yaml: " and any other
// text under "clash yaml: ". A top-level list is rejected even when it parses.
TEST(ClashConfigTest, UnreadableDocumentsNameTheReaderTried) {
  struct Case {
    std::string text;
    std::string prefix;
  };
  const Case cases[] = {
      {"[{\"proxies\": []}]", "clash json/yaml: "},
      {"{\"proxies\": [}", "clash json/yaml: "},
      {"proxies:\n  - name: a\n  bad indentation: [\n", "clash yaml: "},
      {"- proxies: []\n", "clash yaml: "},
      {"\"proxies\"", "clash yaml: "},
  };
  for (const auto& c : cases) {
    auto nodes = ParseClashConfig(c.text);
    ASSERT_FALSE(nodes) << c.text;
    EXPECT_TRUE(nodes.error().text().starts_with(c.prefix)) << c.text << " gave " << nodes.error().text();
  }
}

TEST(ClashConfigTest, ScalarsKeepTheirYamlKinds) {
  auto result = outbounds(R"(
proxies:
  - {type: ss, server: "1234", port: "443", cipher: aes-128-gcm, password: 123456}
  - {name: 12, type: ss, server: h, port: 443.0, cipher: aes-128-gcm, password: "007"}
  - {name: "12", type: wireguard, server: h, port: 0x1F90, private-key: k, public-key: p, mtu: 1.5e3,
     ip: [10.0.0.1/32, "fd00::1/128"], tfo: yes}
  - {name: f, type: hysteria, server: h, port: 1, up: 2.5, down: 7, auth: 1e21, obfs: 0.00001}
)");
  ASSERT_EQ(result.size(), 4u);
  // A quoted number stays a string, so it can be a server; the port string is read as a number.
  EXPECT_EQ(result[0]["server"], "1234");
  EXPECT_EQ(result[0]["server_port"], 443);
  // With no name the tag defaults to "ss-node", and the unquoted 123456 is still accepted as a
  // password string.
  EXPECT_EQ(result[0]["tag"], "ss-node");
  EXPECT_EQ(result[0]["password"], "123456");
  // An unquoted integer is no name; a quoted "007" keeps its zeros.
  EXPECT_EQ(result[1]["tag"], "ss-node");
  EXPECT_EQ(result[1]["server_port"], 443);
  EXPECT_EQ(result[1]["password"], "007");
  // The hexadecimal port 0x1F90 gives 8080 (1·4096 + 15·256 + 9·16), and mtu 1.5e3 becomes the
  // integer 1500. tfo "yes" reads as true, the ip list becomes local_address, and the quoted "12"
  // is kept as the tag.
  EXPECT_EQ(result[2], json(R"({"type":"wireguard","tag":"12","server":"h","server_port":8080,"private_key":"k",
      "peer_public_key":"p","local_address":["10.0.0.1/32","fd00::1/128"],"mtu":1500,"tcp_fast_open":true})"))
      << base::writeDocument(result[2]);
  // "2.5" is no whole number of megabits; floating-point numbers print in their shortest form.
  EXPECT_EQ(result[3]["up_mbps"], 100);
  EXPECT_EQ(result[3]["down_mbps"], 7);
  // auth and obfs are strings in the outbound, so the numbers 1e21 and 0.00001 are printed as
  // text.
  EXPECT_EQ(result[3]["auth_str"], "1e+21");
  EXPECT_EQ(result[3]["obfs"], "1e-05");
}

TEST(ClashConfigTest, FlattensNestedOptionsOneLevel) {
  // The raw strings are joined so the shared kUUID appears in the vless entry.
  std::string config = R"(
proxies:
  - name: reality
    type: vless
    server: r.example
    port: 443
    uuid: )" + std::string(kUUID) +
                       R"(
    network: grpc
    tls: true
    flow: xtls-rprx-vision
    servername: www.example.com
    client-fingerprint: safari
    alpn: [h2, http/1.1]
    grpc-opts:
      grpc-service-name: svc
    reality-opts:
      public-key: PUBLIC
      short-id: 0a1b
  - name: snell
    type: snell
    server: n.example
    port: 443
    psk: k
    obfs-opts:
      mode: tls
      host: bing.com
  - name: hy2
    type: hysteria2
    server: h.example
    port: 443
    password: pw
    obfs: salamander
    obfs-password: op
    sni: s.example
    skip-cert-verify: true
  - name: top-wins
    type: vmess
    server: v.example
    port: 80
    uuid: 0123456789abcdef0123456789abcdef
    network: ws
    path: /top
    ws-opts: {path: /nested, headers: {Host: h.example}}
)";
  auto result = outbounds(config);
  ASSERT_EQ(result.size(), 4u);
  // Nested reality-opts and grpc-opts are lifted into tls.reality and transport, servername
  // becomes server_name, and client-fingerprint becomes tls.utls. packet_encoding "xudp" is added
  // without appearing in the input.
  EXPECT_EQ(result[0], json(R"({"type":"vless","tag":"reality","server":"r.example","server_port":443,
      "uuid":"01234567-89ab-cdef-0123-456789abcdef","packet_encoding":"xudp","flow":"xtls-rprx-vision",
      "transport":{"type":"grpc","service_name":"svc"},
      "tls":{"enabled":true,"server_name":"www.example.com","alpn":["h2","http/1.1"],
             "utls":{"enabled":true,"fingerprint":"safari"},
             "reality":{"enabled":true,"public_key":"PUBLIC","short_id":"0a1b"}}})"))
      << base::writeDocument(result[0]);
  // From obfs-opts only host survives, as obfs_host; mode is dropped. Version 4 is filled in when
  // none is given.
  EXPECT_EQ(result[1], json(R"({"type":"snell","tag":"snell","server":"n.example","server_port":443,"psk":"k",
      "version":4,"obfs_host":"bing.com"})"))
      << base::writeDocument(result[1]);
  // obfs and obfs-password combine into one obfs object, sni sets the TLS server_name, and
  // skip-cert-verify becomes insecure.
  EXPECT_EQ(result[2], json(R"({"type":"hysteria2","tag":"hy2","server":"h.example","server_port":443,
      "password":"pw","obfs":{"type":"salamander","password":"op"},
      "tls":{"enabled":true,"server_name":"s.example","insecure":true}})"))
      << base::writeDocument(result[2]);
}

TEST(ClashConfigTest, FollowsAnchorsAliasesMergeKeysAndFlowStyle) {
  auto result = outbounds(R"(
common: &common
  type: trojan
  port: 443
  password: shared
  skip-cert-verify: true
proxies:
  - <<: *common
    name: one
    server: one.example
  - <<: *common
    name: two
    server: two.example
    password: own
  - &three {name: three, type: socks5, server: three.example, port: 1080}
  - *three
)");
  ASSERT_EQ(result.size(), 4u);
  // Through the merge key "one" inherits type, port, password and skip-cert-verify from the
  // &common map.
  EXPECT_EQ(result[0], json(R"({"type":"trojan","tag":"one","server":"one.example","server_port":443,
      "password":"shared","tls":{"enabled":true,"server_name":"one.example","insecure":true}})"))
      << base::writeDocument(result[0]);
  // A key written next to the merge key overrides the merged value.
  EXPECT_EQ(result[1]["password"], "own");
  // The alias *three expands to the same map as the anchored entry, so both outbounds are equal.
  EXPECT_EQ(result[2], result[3]);
  // For socks5 the outbound carries version "5" as a string.
  EXPECT_EQ(result[3]["version"], "5");
}

TEST(ClashConfigTest, ReadsJsonWithNumbersAsFloatingPoint) {
  auto result = outbounds(R"({"proxies": [
      {"name": "j", "type": "naive", "server": 1234, "port": 443, "username": "u", "password": "p",
       "network": "HTTPS", "sni": "n.example"},
      {"name": "k", "type": "snell", "server": "k.example", "port": 443.0, "psk": "k", "version": 2}]})");
  ASSERT_EQ(result.size(), 2u);
  // JSON numbers are floating point, which anyString reads: a numeric server is accepted.
  EXPECT_EQ(result[0], json(R"({"type":"naive","tag":"j","server":"1234","server_port":443,"username":"u",
      "password":"p","tls":{"enabled":true,"server_name":"n.example"}})"))
      << base::writeDocument(result[0]);
  // An explicit version 2 replaces the default 4 seen for snell in FlattensNestedOptionsOneLevel,
  // and port 443.0 is read as 443.
  EXPECT_EQ(result[1]["version"], 2);
}

TEST(ClashConfigTest, HostileDocumentsFailQuickly) {
  // Each of the ten levels b through k lists the previous anchor ten times. Expanding *k in full
  // would mean 10^11 copies of x, so the parser must fail without expanding it.
  std::string aliasBomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char level = 'b'; level <= 'k'; ++level) {
    std::string previous(1, static_cast<char>(level - 1));
    aliasBomb += std::string(1, level) + ": &" + std::string(1, level) + " [*" + previous + ", *" + previous + ", *" +
                 previous + ", *" + previous + ", *" + previous + ", *" + previous + ", *" + previous + ", *" +
                 previous + ", *" + previous + ", *" + previous + "]\n";
  }
  aliasBomb += "proxies: [*k]\n";
  std::string nestedDashes = "proxies:\n";
  // 50000 "- " markers open that many nested sequences on one line.
  for (int i = 0; i < 50000; ++i) nestedDashes += "- ";
  nestedDashes += "x\n";
  // The cases are 100000 balanced brackets, 50000 nested dashes, and 100000 unclosed brackets in
  // JSON form; every one must be rejected.
  const std::string cases[] = {
      aliasBomb,
      "proxies: " + std::string(100000, '[') + std::string(100000, ']') + "\n",
      nestedDashes,
      "{\"proxies\": " + std::string(100000, '[') + "\n",
  };
  for (const auto& text : cases) {
    auto started = std::chrono::steady_clock::now();
    auto nodes = ParseClashConfig(text);
    EXPECT_FALSE(nodes);
    // Ten seconds bounds each case, so a parser that expands or recurses without limit fails here
    // instead of hanging.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  }
}

}  // namespace
}  // namespace tarnwick::sharelink
