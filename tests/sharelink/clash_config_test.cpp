/*
 * Tests ParseClashConfig, which reads a whole Clash configuration in YAML or JSON and turns each
 * entry of its proxies list into a node holding a tag and an engine outbound as a JSON document.
 * The helpers outbounds and checkProxies feed text in and compare each node's Outbound with a
 * document built by json. checkProxies wraps one flow-style mapping as the only list entry, so a
 * refused proxy there shows up as the error of the whole configuration. The cases cover which
 * proxies are kept or refused and with what text, configuration-level errors, YAML scalar kinds,
 * anchors and merge keys, nested option maps, and documents built to make a reader slow.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/json.h"
#include "sharelink/clash.h"
#include "support/json.h"

namespace tarnwick::sharelink {
namespace {

using testing::json;

// The outbounds of a configuration that must parse.
std::vector<base::Json> outbounds(std::string_view config) {
  // The result converts to false on failure and then carries error(), whose text() the tests
  // compare word for word; on success it dereferences to the list of nodes.
  auto nodes = ParseClashConfig(config);
  // The streamed message is only built when the expectation fails, that is when nodes holds an
  // error, so error() is read only when there is one.
  EXPECT_TRUE(nodes) << nodes.error().text();
  std::vector<base::Json> result;
  // On failure an empty vector is returned, so the callers' size assertions report the problem
  // instead of indexing past the end.
  if (nodes) {
    for (const auto& node : *nodes) result.push_back(node.Outbound);
  }
  return result;
}

// Dashed lower-case form that a UUID written as 32 plain hex digits must come out as.
constexpr std::string_view kUUID = "01234567-89ab-cdef-0123-456789abcdef";

// One config mixes a good vmess proxy, an ssr proxy and a bare string entry; only the vmess proxy
// may survive.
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
  // A single node means the unsupported type and the non-mapping entry were dropped without
  // failing the whole configuration, because another proxy still parsed.
  ASSERT_EQ(result.size(), 1u);
  // The expected vmess outbound shows the filled-in defaults: security "auto", and a TLS
  // server_name taken from server when no sni is given; ws-opts path and headers become the
  // transport.
  EXPECT_EQ(result[0], json(R"({"type":"vmess","tag":"vm","server":"vm.example","server_port":443,
      "uuid":"01234567-89ab-cdef-0123-456789abcdef","security":"auto","alter_id":0,
      "transport":{"type":"ws","path":"/ray","headers":{"Host":"cdn.example"}},
      "tls":{"enabled":true,"server_name":"vm.example"}})"))
      << base::writeDocument(result[0]);
}

// Proxies the engine would refuse are left out, each reported with its reason; the others
// are kept in order.
TEST(ClashConfigTest, ProxiesTheEngineLacksAreLeftOutWithTheirReasons) {
  // This overload also fills refused with the name and reason of every proxy it leaves out,
  // instead of only dropping them.
  std::vector<RefusedProxy> refused;
  auto nodes = ParseClashConfig(R"(
proxies:
  - {name: first, type: trojan, server: t.example, port: 443, password: p}
  - {name: sn, type: snell, server: n.example, port: 443, psk: k, version: 4}
  - {name: blowfish, type: ss, server: s.example, port: 8388, cipher: bf-cfb, password: p}
  - {name: capitals, type: ss, server: s.example, port: 8388, cipher: AES-256-GCM, password: p}
  - {name: camellia, type: ss, server: s.example, port: 8388, cipher: camellia-128-cfb, password: p}
  - {name: tls-plugin, type: ss, server: s.example, port: 8388, cipher: aes-128-gcm, password: p, plugin: restls}
  - {name: last, type: socks5, server: k.example, port: 1080}
)",
                                refused);
  ASSERT_TRUE(nodes) << nodes.error().text();
  std::vector<std::string> tags;
  for (const auto& node : *nodes) tags.push_back(node.Tag);
  // Kept nodes stay in document order, so index 1 is "capitals", whose upper-case cipher comes out
  // lower-cased as the method.
  EXPECT_EQ(tags, (std::vector<std::string>{"first", "capitals", "last"}));
  EXPECT_EQ((*nodes)[1].Outbound["method"], "aes-256-gcm");
  const std::pair<std::string, std::string> expected[] = {
      {"sn", "snell: sing-box has no snell outbound"},
      {"blowfish", "ss: method \"bf-cfb\" is not supported by sing-box"},
      {"camellia", "ss: method \"camellia-128-cfb\" is not supported by sing-box"},
      {"tls-plugin", "ss: plugin \"restls\" is not supported by sing-box"},
  };
  // One refused entry per dropped proxy, in document order; each reason is the same text the proxy
  // gives when it fails alone.
  ASSERT_EQ(refused.size(), std::size(expected));
  for (std::size_t i = 0; i < refused.size(); ++i) {
    EXPECT_EQ(refused[i].name, expected[i].first);
    EXPECT_EQ(refused[i].reason, expected[i].second);
  }

  // With snell as the only proxy nothing parses, so the call fails and its error is that proxy's
  // reason under the "clash proxies: " prefix.
  auto only = ParseClashConfig("proxies:\n  - {name: sn, type: snell, server: n.example, port: 443, psk: k}\n");
  ASSERT_FALSE(only);
  EXPECT_EQ(only.error().text(), "clash proxies: snell: sing-box has no snell outbound");
}

TEST(ClashConfigTest, ReportsConfigurationLevelFailures) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Configuration-level failures are plain or under "clash config: "; a lone failing proxy is
  // reported under "clash proxies: ". "PROXIES:" marks the text as a configuration, yet it is not
  // the proxies key, hence "no proxies". An unquoted 1234 is no server name, a missing name falls
  // back to "trojan-node", port 0 counts as incomplete while other out-of-range ports are quoted
  // as written, and a list with no mapping gives "none parsed".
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
      {"proxies:\n  - {name: a, type: trojan, server: h, port: 70000, password: p}\n",
       "clash proxies: trojan \"a\": port 70000 outside 1-65535"},
      {"proxies:\n  - {name: a, type: trojan, server: h, port: -1, password: p}\n",
       "clash proxies: trojan \"a\": port -1 outside 1-65535"},
      {"proxies:\n  - {name: a, type: trojan, server: h, port: '99999999999', password: p}\n",
       "clash proxies: trojan \"a\": port 99999999999 outside 1-65535"},
      {"proxies:\n  - {name: a, type: trojan, server: h, port: 0, password: p}\n",
       "clash proxies: trojan \"a\": incomplete server/port"},
      {"proxies:\n  - 1\n  - [a]\n", "clash proxies: none parsed"},
      {"proxies: []\n", "clash proxies: none parsed"},
  };
  // ASSERT_FALSE stops the case before error() is read when the text unexpectedly parses.
  for (const auto& c : cases) {
    auto nodes = ParseClashConfig(c.text);
    ASSERT_FALSE(nodes) << c.text;
    EXPECT_EQ(nodes.error().text(), c.error) << c.text;
  }
}

// In these cases, text opening with a bracket or brace is reported under "clash json/yaml: " and
// other text under "clash yaml: "; only the prefix is checked, since the reader's own message
// follows it.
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

// Quoted scalars stay strings and plain numbers stay numbers, so an option's result depends on how
// it was written as well as on its value.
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
  // With no name, the tag falls back to the type plus "-node"; an unquoted 123456 password still
  // comes out as the string "123456".
  EXPECT_EQ(result[0]["tag"], "ss-node");
  EXPECT_EQ(result[0]["password"], "123456");
  // An unquoted integer is no name; a quoted "007" keeps its zeros.
  EXPECT_EQ(result[1]["tag"], "ss-node");
  EXPECT_EQ(result[1]["server_port"], 443);
  EXPECT_EQ(result[1]["password"], "007");
  // The hex port 0x1F90 becomes 8080, mtu 1.5e3 becomes 1500, tfo yes becomes true, and the
  // unquoted CIDR list entries stay strings, ip becoming local_address.
  EXPECT_EQ(result[2], json(R"({"type":"wireguard","tag":"12","server":"h","server_port":8080,"private_key":"k",
      "peer_public_key":"p","local_address":["10.0.0.1/32","fd00::1/128"],"mtu":1500,"tcp_fast_open":true})"))
      << base::writeDocument(result[2]);
  // "2.5" is no whole number of megabits; floating-point numbers print in their shortest form.
  EXPECT_EQ(result[3]["up_mbps"], 100);
  EXPECT_EQ(result[3]["down_mbps"], 7);
  // Text options keep their text as written, whatever it looks like.
  EXPECT_EQ(result[3]["auth_str"], "1e21");
  EXPECT_EQ(result[3]["obfs"], "0.00001");
}

// Options given inside -opts maps are lifted into the proxy's own options, one level deep.
TEST(ClashConfigTest, FlattensNestedOptionsOneLevel) {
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
  // All three proxies must parse; only the first two are compared whole.
  ASSERT_EQ(result.size(), 3u);
  // The vless node gets packet_encoding "xudp"; servername becomes server_name, client-fingerprint
  // becomes utls, grpc-opts supplies service_name, and reality-opts supplies the reality block.
  EXPECT_EQ(result[0], json(R"({"type":"vless","tag":"reality","server":"r.example","server_port":443,
      "uuid":"01234567-89ab-cdef-0123-456789abcdef","packet_encoding":"xudp","flow":"xtls-rprx-vision",
      "transport":{"type":"grpc","service_name":"svc"},
      "tls":{"enabled":true,"server_name":"www.example.com","alpn":["h2","http/1.1"],
             "utls":{"enabled":true,"fingerprint":"safari"},
             "reality":{"enabled":true,"public_key":"PUBLIC","short_id":"0a1b"}}})"))
      << base::writeDocument(result[0]);
  // obfs-password joins obfs under obfs.password, and skip-cert-verify becomes tls.insecure.
  EXPECT_EQ(result[1], json(R"({"type":"hysteria2","tag":"hy2","server":"h.example","server_port":443,
      "password":"pw","obfs":{"type":"salamander","password":"op"},
      "tls":{"enabled":true,"server_name":"s.example","insecure":true}})"))
      << base::writeDocument(result[1]);
}

// The merge key << copies the anchored mapping's keys into each proxy; a flow mapping can itself
// be anchored and reused by alias.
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
  // type, port, password and skip-cert-verify all came from the merged common mapping; only name
  // and server are the proxy's own.
  EXPECT_EQ(result[0], json(R"({"type":"trojan","tag":"one","server":"one.example","server_port":443,
      "password":"shared","tls":{"enabled":true,"server_name":"one.example","insecure":true}})"))
      << base::writeDocument(result[0]);
  // A key written in the proxy beats the same key brought in by the merge.
  EXPECT_EQ(result[1]["password"], "own");
  // The alias yields an identical outbound, tag included, and both nodes are kept: four results,
  // not three.
  EXPECT_EQ(result[2], result[3]);
  // A socks5 proxy gets version "5" as a string.
  EXPECT_EQ(result[3]["version"], "5");
}

// JSON input goes through the same conversion, with every number read as floating point.
TEST(ClashConfigTest, ReadsJsonWithNumbersAsFloatingPoint) {
  // network HTTPS on a naive proxy turns on TLS with the sni as server_name.
  auto result = outbounds(R"({"proxies": [
      {"name": "j", "type": "naive", "server": 1234, "port": 443, "username": "u", "password": "p",
       "network": "HTTPS", "sni": "n.example"},
      {"name": "k", "type": "hysteria", "server": "k.example", "port": 443.0, "up": 30, "down": 200.0}]})");
  ASSERT_EQ(result.size(), 2u);
  // JSON numbers are floating point, which anyString reads: a numeric server is accepted.
  EXPECT_EQ(result[0], json(R"({"type":"naive","tag":"j","server":"1234","server_port":443,"username":"u",
      "password":"p","tls":{"enabled":true,"server_name":"n.example"}})"))
      << base::writeDocument(result[0]);
  // Whole floating-point values are written as integers: 443.0 gives 443 and 200.0 gives 200.
  EXPECT_EQ(result[1]["server_port"], 443);
  EXPECT_EQ(result[1]["up_mbps"], 30);
  EXPECT_EQ(result[1]["down_mbps"], 200);
}

// Each document is built so that a naive reader would expand or recurse without limit; it must
// fail, and fail fast.
TEST(ClashConfigTest, HostileDocumentsFailQuickly) {
  // Anchor a lists ten x; each later level lists the previous anchor ten times, so k stands for
  // 10^11 leaves if its aliases were copied out.
  std::string aliasBomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  // Ten more levels, b through k, each named by its own letter and referring to the letter before
  // it.
  for (char level = 'b'; level <= 'k'; ++level) {
    std::string previous(1, static_cast<char>(level - 1));
    aliasBomb += std::string(1, level) + ": &" + std::string(1, level) + " [*" + previous + ", *" + previous + ", *" +
                 previous + ", *" + previous + ", *" + previous + ", *" + previous + ", *" + previous + ", *" +
                 previous + ", *" + previous + ", *" + previous + "]\n";
  }
  // proxies refers to k, so only a reader that does not copy every alias can finish.
  aliasBomb += "proxies: [*k]\n";
  // 50000 dashes on one line nest 50000 block sequences inside one another.
  std::string nestedDashes = "proxies:\n";
  for (int i = 0; i < 50000; ++i) nestedDashes += "- ";
  nestedDashes += "x\n";
  // Alias bomb, 100000 nested flow brackets, nested dashes, and an unclosed JSON array 100000
  // deep.
  const std::string cases[] = {
      aliasBomb,
      "proxies: " + std::string(100000, '[') + std::string(100000, ']') + "\n",
      nestedDashes,
      "{\"proxies\": " + std::string(100000, '[') + "\n",
  };
  for (const auto& text : cases) {
    auto started = std::chrono::steady_clock::now();
    auto nodes = ParseClashConfig(text);
    // Every case must be rejected, and within 10 seconds on the monotonic clock, so a slow success
    // fails too.
    EXPECT_FALSE(nodes);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  }
}

// One proxy of a configuration and the outbound it must give, or the error of the whole
// configuration when it is its only proxy.
struct ProxyCase {
  std::string proxy;  // a YAML mapping, flow style
  // The outbound as JSON text; left empty when error is set.
  std::string expected;
  // A non-empty error switches the case to expecting failure with exactly this text.
  std::string error = {};
};

void checkProxies(const std::vector<ProxyCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy);
    // The mapping becomes the only list item, so a refusal of it fails the whole configuration.
    auto nodes = ParseClashConfig("proxies:\n  - " + c.proxy + "\n");
    if (!c.error.empty()) {
      // The message is only built when the assertion fails, that is when nodes has a value, so
      // dereferencing it prints the outbound that was not expected.
      ASSERT_FALSE(nodes) << base::writeDocument((*nodes)[0].Outbound);
      EXPECT_EQ(nodes.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(nodes) << nodes.error().text();
    // Each case must give exactly one node.
    ASSERT_EQ(nodes->size(), 1u);
    EXPECT_EQ((*nodes)[0].Outbound, json(c.expected)) << base::writeDocument((*nodes)[0].Outbound);
  }
}

// The network option chooses the transport and its -opts map supplies the transport's fields.
TEST(ClashConfigTest, TransportsComeFromTheirNetworksOptions) {
  // h2 and http both give an "http" transport; http-opts keeps its method, a lower-case host
  // header becomes "Host", max-early-data brings in the early data header name, v2ray-http-upgrade
  // gives "httpupgrade" with a plain host string, and the older ws-path and ws-headers still work.
  checkProxies({
      // A list path gives its first element; a list host stays a list.
      {"{name: h, type: vmess, server: s, port: 1, uuid: 0123456789abcdef0123456789abcdef, network: h2, tls: true,"
       " h2-opts: {host: [a.example, b.example], path: [/one, /two]}}",
       R"({"type":"vmess","tag":"h","server":"s","server_port":1,"uuid":"01234567-89ab-cdef-0123-456789abcdef",
           "security":"auto","alter_id":0,"transport":{"type":"http","path":"/one","host":["a.example","b.example"]},
           "tls":{"enabled":true,"server_name":"s"}})"},
      {"{name: h, type: vmess, server: s, port: 1, uuid: 0123456789abcdef0123456789abcdef, network: http,"
       " http-opts: {method: GET, path: ['/', /video], headers: {Host: [c.example]}}}",
       R"({"type":"vmess","tag":"h","server":"s","server_port":1,"uuid":"01234567-89ab-cdef-0123-456789abcdef",
           "security":"auto","alter_id":0,"transport":{"type":"http","path":"/","host":["c.example"],"method":"GET"}})"},
      // The Host header of ws-opts reaches vmess, trojan and vless nodes alike.
      {"{name: w, type: trojan, server: s, port: 1, password: p, network: ws,"
       " ws-opts: {path: /x, headers: {Host: cdn.example.org}}}",
       R"({"type":"trojan","tag":"w","server":"s","server_port":1,"password":"p",
           "tls":{"enabled":true,"server_name":"s"},
           "transport":{"type":"ws","path":"/x","headers":{"Host":"cdn.example.org"}}})"},
      {"{name: w, type: vless, server: s, port: 1, uuid: 0123456789abcdef0123456789abcdef, network: ws,"
       " ws-opts: {path: /y, headers: {host: cdn.example.org}, max-early-data: 2048}}",
       R"({"type":"vless","tag":"w","server":"s","server_port":1,"uuid":"01234567-89ab-cdef-0123-456789abcdef",
           "packet_encoding":"xudp","transport":{"type":"ws","path":"/y","headers":{"Host":"cdn.example.org"},
           "max_early_data":2048,"early_data_header_name":"Sec-WebSocket-Protocol"}})"},
      {"{name: w, type: vmess, server: s, port: 1, uuid: 0123456789abcdef0123456789abcdef, network: ws,"
       " ws-opts: {path: /u, headers: {Host: u.example}, v2ray-http-upgrade: true}}",
       R"({"type":"vmess","tag":"w","server":"s","server_port":1,"uuid":"01234567-89ab-cdef-0123-456789abcdef",
           "security":"auto","alter_id":0,"transport":{"type":"httpupgrade","path":"/u","host":"u.example"}})"},
      {"{name: w, type: vmess, server: s, port: 1, uuid: 0123456789abcdef0123456789abcdef, network: ws,"
       " ws-path: /old, ws-headers: {Host: old.example}}",
       R"({"type":"vmess","tag":"w","server":"s","server_port":1,"uuid":"01234567-89ab-cdef-0123-456789abcdef",
           "security":"auto","alter_id":0,"transport":{"type":"ws","path":"/old","headers":{"Host":"old.example"}}})"},
  });
}

// A nested map's entries belong to it: they never stand in for the proxy's own options.
TEST(ClashConfigTest, NestedMapsDoNotLeakIntoOtherOptions) {
  // plugin-opts password and cipher do not fill the proxy's own, smux sni is not the server name,
  // trojan without network ws ignores ws-opts, and brutal-opts password does not count as the
  // anytls password.
  checkProxies({
      {"{name: n, type: ss, server: s, port: 1, cipher: aes-128-gcm, password: p, plugin: obfs,"
       " plugin-opts: {mode: http, host: h, password: leaked, cipher: leaked}}",
       R"({"type":"shadowsocks","tag":"n","server":"s","server_port":1,"method":"aes-128-gcm","password":"p",
           "plugin":"obfs-local","plugin_opts":"obfs=http;obfs-host=h"})"},
      {"{name: n, type: ss, server: s, port: 1, plugin-opts: {password: leaked, cipher: aes-128-gcm}}", "",
       "clash proxies: ss: need method and password"},
      {"{name: y, type: hysteria2, server: s, port: 1, smux: {password: leaked, sni: leaked.example}}",
       R"({"type":"hysteria2","tag":"y","server":"s","server_port":1,"tls":{"enabled":true,"server_name":"s"}})"},
      {"{name: t, type: trojan, server: s, port: 1, password: p, ws-opts: {path: /x, headers: {Host: h}}}",
       R"({"type":"trojan","tag":"t","server":"s","server_port":1,"password":"p",
           "tls":{"enabled":true,"server_name":"s"}})"},
      {"{name: a, type: anytls, server: s, port: 1, brutal-opts: {password: leaked}}", "",
       "clash proxies: anytls: missing password"},
  });
}

// Shadowsocks plugin options are turned into the engine's single semicolon-separated string.
TEST(ClashConfigTest, ShadowsocksPluginsTakeTheEnginesForm) {
  const std::string ss = "{name: p, type: ss, server: s, port: 1, cipher: aes-128-gcm, password: pw, ";
  const std::string start =
      R"({"type":"shadowsocks","tag":"p","server":"s","server_port":1,"method":"aes-128-gcm","password":"pw",)";
  // obfs becomes obfs-local with obfs and obfs-host; for v2ray-plugin a true tls is the bare word
  // tls and is omitted when false, mux becomes 1 or 0, and skip-cert-verify and headers are
  // dropped; a plugin-opts string passes through unchanged.
  checkProxies({
      {ss + "plugin: obfs, plugin-opts: {mode: http, host: bing.com}}",
       start + R"("plugin":"obfs-local","plugin_opts":"obfs=http;obfs-host=bing.com"})"},
      {ss + "plugin: v2ray-plugin, plugin-opts: {mode: websocket, host: h.example, path: /ws, tls: true, mux: true,"
            " skip-cert-verify: true, headers: {custom: value}}}",
       start + R"("plugin":"v2ray-plugin","plugin_opts":"mode=websocket;host=h.example;path=/ws;tls;mux=1"})"},
      {ss + "plugin: v2ray-plugin, plugin-opts: {mode: websocket, tls: false, mux: false}}",
       start + R"("plugin":"v2ray-plugin","plugin_opts":"mode=websocket;mux=0"})"},
      {ss + "plugin: obfs-local, plugin-opts: 'obfs=tls;obfs-host=x.example'}",
       start + R"("plugin":"obfs-local","plugin_opts":"obfs=tls;obfs-host=x.example"})"},
      {ss + "plugin: shadow-tls, plugin-opts: {host: h, password: x, version: 3}}", "",
       "clash proxies: ss: plugin \"shadow-tls\" is not supported by sing-box"},
      {ss + "plugin: restls, plugin-opts: {host: h}}", "",
       "clash proxies: ss: plugin \"restls\" is not supported by sing-box"},
      {ss + "plugin: kcptun}", "", "clash proxies: ss: plugin \"kcptun\" is not supported by sing-box"},
      {ss + "plugin: gost-plugin, plugin-opts: {mode: websocket}}", "",
       "clash proxies: ss: plugin \"gost-plugin\" is not supported by sing-box"},
  });
  // A refused proxy costs only itself.
  auto nodes = ParseClashConfig("proxies:\n  - " + ss + "plugin: kcptun}\n  - " + ss + "name: q}\n");
  // The refused kcptun proxy is left out, and the other proxy still parses.
  ASSERT_TRUE(nodes) << nodes.error().text();
  ASSERT_EQ(nodes->size(), 1u);
  // ss already holds name: p, so the appended name: q repeats the key; the tag q shows that the
  // later value is kept.
  EXPECT_EQ((*nodes)[0].Tag, "q");
}

// Options that are text in the engine keep every character as written; numbers elsewhere
// are still numbers.
TEST(ClashConfigTest, TextOptionsKeepTheirTextAsWritten) {
  checkProxies({
      {"{name: t, type: trojan, server: s, port: 443, password: 0012345}",
       R"({"type":"trojan","tag":"t","server":"s","server_port":443,"password":"0012345",
           "tls":{"enabled":true,"server_name":"s"}})"},
      {"{name: t, type: trojan, server: s, port: 443, password: 1e5}",
       R"({"type":"trojan","tag":"t","server":"s","server_port":443,"password":"1e5",
           "tls":{"enabled":true,"server_name":"s"}})"},
      {"{name: t, type: trojan, server: s, port: 0x1bb, password: True}",
       R"({"type":"trojan","tag":"t","server":"s","server_port":443,"password":"True",
           "tls":{"enabled":true,"server_name":"s"}})"},
      {"{name: u, type: tuic, server: s, port: 1, uuid: 00000000000000000000000000000001, password: 0x1F}",
       R"({"type":"tuic","tag":"u","server":"s","server_port":1,"uuid":"00000000-0000-0000-0000-000000000001",
           "password":"0x1F","tls":{"enabled":true,"server_name":"s","alpn":["h3"]}})"},
      {"{name: r, type: vless, server: s, port: 1, uuid: 0123456789abcdef0123456789abcdef, tls: true,"
       " reality-opts: {public-key: KEY, short-id: 0123}}",
       R"({"type":"vless","tag":"r","server":"s","server_port":1,"uuid":"01234567-89ab-cdef-0123-456789abcdef",
           "packet_encoding":"xudp","tls":{"enabled":true,"server_name":"s",
           "utls":{"enabled":true,"fingerprint":"chrome"},
           "reality":{"enabled":true,"public_key":"KEY","short_id":"0123"}}})"},
      {"{name: g, type: wireguard, server: s, port: 1, private-key: 0012, public-key: 1.50, pre-shared-key: 7e1,"
       " mtu: 1.28e3}",
       R"({"type":"wireguard","tag":"g","server":"s","server_port":1,"private_key":"0012","peer_public_key":"1.50",
           "pre_shared_key":"7e1","local_address":["10.0.0.2/32"],"mtu":1280})"},
      // Obfuscation type names are the engine's, in lower case.
      {"{name: y, type: hysteria2, server: s, port: 1, password: 00, obfs: Salamander, obfs-password: 0.10}",
       R"({"type":"hysteria2","tag":"y","server":"s","server_port":1,"password":"00",
           "obfs":{"type":"salamander","password":"0.10"},"tls":{"enabled":true,"server_name":"s"}})"},
      {"{name: y, type: hysteria2, server: s, port: 1, obfs: gecko}", "",
       "clash proxies: hysteria2: obfuscation \"gecko\" not supported"},
  });
}

}  // namespace
}  // namespace tarnwick::sharelink
