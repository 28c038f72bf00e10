/*
 * Tests the one-line Clash proxy form "name = type, server, port, ...". looksLikeClashLine decides
 * whether a line has that shape, parseClashLine builds one node from it, and the general Parse
 * dispatcher routes such lines to it. After the port, positional fields carry per-type values such
 * as method and password, and key=value pairs carry the rest; the expected documents show which
 * defaults each type fills in. Error texts are compared whole.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/json.h"
#include "sharelink/clash.h"
#include "sharelink/clash_internal.h"
#include "sharelink/sharelink.h"
#include "support/json.h"

namespace tarnwick::sharelink {
namespace {

using testing::json;

// Only the shape is judged: a non-empty name, "=", then a known type word in any case with
// surrounding spaces allowed. ssr and shadowsocks count, ssr even though parsing later refuses it,
// while naive, naiveproxy and direct do not, and a share link containing "=" is not taken as such
// a line.
TEST(ClashLineTest, RecognisesOnlyKnownTypeWordsAfterTheName) {
  struct Case {
    std::string line;
    bool expected;
  };
  const Case cases[] = {
      {"HK = ss, 1.2.3.4, 8388", true},
      {"a=VMESS,h,1", true},
      {"x = Hysteria2 , h, 1", true},
      {"x = ssr, h, 1", true},
      {"x = shadowsocks", true},
      {"x = naive, h, 443", false},
      {"x = naiveproxy, h, 443", false},
      {"x = direct, h, 1", false},
      {"= ss, h, 1", false},
      {"x =   ", false},
      {"no equals sign", false},
      {"vless://uuid@h:443?type=ws", false},
  };
  // The line itself is streamed so a failing case names its input.
  for (const auto& c : cases) EXPECT_EQ(looksLikeClashLine(c.line), c.expected) << c.line;
}

// Each line must parse and give exactly the outbound JSON, defaults and renamed keys included.
TEST(ClashLineTest, BuildsOutboundsPerType) {
  struct Case {
    std::string line;
    std::string outbound;
  };
  // ss takes method and password by position or as cipher= and password=. simple-obfs mode and
  // host are rewritten as obfs and obfs-host, and v2ray-plugin mux=true becomes mux=1 with tls
  // placed after host. An upper-case UUID comes out lower-cased and dashed, vless with tls=true
  // and no fp gets fingerprint "chrome", and flow=NONE is dropped.
  const Case cases[] = {
      {"HK = ss, 1.2.3.4, 8388, aes-128-gcm, pass",
       R"({"type":"shadowsocks","tag":"HK","server":"1.2.3.4","server_port":8388,"method":"aes-128-gcm",
           "password":"pass"})"},
      {"HK = ss, 1.2.3.4, 8388, cipher=aes-128-gcm, password=pass",
       R"({"type":"shadowsocks","tag":"HK","server":"1.2.3.4","server_port":8388,"method":"aes-128-gcm",
           "password":"pass"})"},
      {"P = ss, h, 1, chacha20-ietf-poly1305, pw, plugin=obfs, plugin-opts=obfs=http;obfs-host=a.com",
       R"({"type":"shadowsocks","tag":"P","server":"h","server_port":1,"method":"chacha20-ietf-poly1305",
           "password":"pw","plugin":"obfs-local","plugin_opts":"obfs=http;obfs-host=a.com"})"},
      {"P = ss, h, 1, aes-128-gcm, pw, plugin=simple-obfs, plugin-opts=mode=tls;host=b.com",
       R"({"type":"shadowsocks","tag":"P","server":"h","server_port":1,"method":"aes-128-gcm",
           "password":"pw","plugin":"obfs-local","plugin_opts":"obfs=tls;obfs-host=b.com"})"},
      {"P = ss, h, 1, aes-128-gcm, pw, plugin=v2ray-plugin, plugin-opts=mode=websocket;tls;host=c.com;mux=true",
       R"({"type":"shadowsocks","tag":"P","server":"h","server_port":1,"method":"aes-128-gcm",
           "password":"pw","plugin":"v2ray-plugin","plugin_opts":"mode=websocket;host=c.com;tls;mux=1"})"},
      {"V = vless, v.example.com, 443, uuid=0123456789ABCDEF0123456789abcdef",
       R"({"type":"vless","tag":"V","server":"v.example.com","server_port":443,
           "uuid":"01234567-89ab-cdef-0123-456789abcdef","packet_encoding":"xudp"})"},
      {"R = vless, r.example, 443, 01234567-89ab-cdef-0123-456789abcdef, flow=xtls-rprx-vision, pbk=KEY, sid=ab, "
       "sni=www.example.com, fp=firefox",
       R"({"type":"vless","tag":"R","server":"r.example","server_port":443,
           "uuid":"01234567-89ab-cdef-0123-456789abcdef","packet_encoding":"xudp","flow":"xtls-rprx-vision",
           "tls":{"enabled":true,"server_name":"www.example.com","utls":{"enabled":true,"fingerprint":"firefox"},
                  "reality":{"enabled":true,"public_key":"KEY","short_id":"ab"}}})"},
      {"W = vless, w.example, 443, 01234567-89ab-cdef-0123-456789abcdef, type=ws, path=/ws, host=cdn.example, "
       "tls=true, flow=NONE",
       R"({"type":"vless","tag":"W","server":"w.example","server_port":443,
           "uuid":"01234567-89ab-cdef-0123-456789abcdef","packet_encoding":"xudp",
           "transport":{"type":"ws","path":"/ws","headers":{"Host":"cdn.example"}},
           "tls":{"enabled":true,"server_name":"w.example","utls":{"enabled":true,"fingerprint":"chrome"}}})"},
      {"M = vmess, m.example, 443, 01234567-89ab-cdef-0123-456789abcdef, alterId=2, network=grpc, "
       "grpc-service-name=svc, tls=true, skip-cert-verify=1",
       R"({"type":"vmess","tag":"M","server":"m.example","server_port":443,
           "uuid":"01234567-89ab-cdef-0123-456789abcdef","security":"auto","alter_id":2,
           "transport":{"type":"grpc","service_name":"svc"},
           "tls":{"enabled":true,"server_name":"m.example","insecure":true}})"},
      {"M2 = vmess, m.example, 80, id=01234567-89ab-cdef-0123-456789abcdef, cipher=aes-128-gcm, sni=s.example",
       R"({"type":"vmess","tag":"M2","server":"m.example","server_port":80,
           "uuid":"01234567-89ab-cdef-0123-456789abcdef","security":"aes-128-gcm","alter_id":0,
           "tls":{"enabled":true,"server_name":"s.example"}})"},
      {"T = trojan, t.example, 443, secret, skip_cert_verify=TRUE",
       R"({"type":"trojan","tag":"T","server":"t.example","server_port":443,"password":"secret",
           "tls":{"enabled":true,"server_name":"t.example","insecure":true}})"},
      {"T = trojan, t.example, 443, password=secret, network=tcp, ws-path=/ignored",
       R"({"type":"trojan","tag":"T","server":"t.example","server_port":443,"password":"secret",
           "tls":{"enabled":true,"server_name":"t.example"}})"},
      {"T = trojan, t.example, 443, password=secret, network=ws, ws-path=/x, peer=p.example",
       R"({"type":"trojan","tag":"T","server":"t.example","server_port":443,"password":"secret",
           "transport":{"type":"ws","path":"/x"},"tls":{"enabled":true,"server_name":"p.example"}})"},
      {"H = hysteria, h.example, 443, up=50 Mbps, auth-str=pw, obfs=o",
       R"({"type":"hysteria","tag":"H","server":"h.example","server_port":443,"up_mbps":50,"down_mbps":100,
           "auth_str":"pw","obfs":"o","tls":{"enabled":true,"server_name":"h.example"}})"},
      {"H2 = hy2, h.example, 443, password=pw, up=30, down=fast, obfs-password=op",
       R"({"type":"hysteria2","tag":"H2","server":"h.example","server_port":443,"password":"pw","up_mbps":30,
           "obfs":{"type":"salamander","password":"op"},"tls":{"enabled":true,"server_name":"h.example"}})"},
      {"H2 = hysteria2, h.example, 443, auth=pw, obfs=Salamander, sni=s.example",
       R"({"type":"hysteria2","tag":"H2","server":"h.example","server_port":443,"password":"pw",
           "obfs":{"type":"salamander"},"tls":{"enabled":true,"server_name":"s.example"}})"},
      {"U = tuic, u.example, 443, uuid=01234567-89ab-cdef-0123-456789abcdef:pass:word, congestion-controller=bbr, "
       "udp-relay-mode=quic",
       R"({"type":"tuic","tag":"U","server":"u.example","server_port":443,
           "uuid":"01234567-89ab-cdef-0123-456789abcdef","password":"pass:word","congestion_control":"bbr",
           "udp_relay_mode":"quic","tls":{"enabled":true,"server_name":"u.example","alpn":["h3"]}})"},
      {"A = anytls, a.example, 443, password=pw, insecure=yes",
       R"({"type":"anytls","tag":"A","server":"a.example","server_port":443,"password":"pw",
           "tls":{"enabled":true,"server_name":"a.example","insecure":true}})"},
      {"G = wg, 162.159.192.1, 2480, private-key=PRIV, public-key=PUB, ip=172.16.0.2/32, mtu=1280, psk=S",
       R"({"type":"wireguard","tag":"G","server":"162.159.192.1","server_port":2480,"private_key":"PRIV",
           "peer_public_key":"PUB","local_address":["172.16.0.2/32"],"pre_shared_key":"S","mtu":1280})"},
      {"G = wireguard, w.example, 51820, privatekey=PRIV, peer-public-key=PUB, mtu=big",
       R"({"type":"wireguard","tag":"G","server":"w.example","server_port":51820,"private_key":"PRIV",
           "peer_public_key":"PUB","local_address":["10.0.0.2/32"]})"},
      {"S = socks5, s.example, 1080, user=u, password=p, tfo=true, interface-name=eth0",
       R"({"type":"socks","tag":"S","server":"s.example","server_port":1080,"version":"5","username":"u",
           "password":"p","tcp_fast_open":true,"bind_interface":"eth0"})"},
      {"S4 = socks4a, s.example, 1080",
       R"({"type":"socks","tag":"S4","server":"s.example","server_port":1080,"version":"4a"})"},
      {"W = https, w.example, 443, username=u, sni=s.example",
       R"({"type":"http","tag":"W","server":"w.example","server_port":443,"username":"u",
           "tls":{"enabled":true,"server_name":"s.example"}})"},
      {"W = http, w.example, 8080", R"({"type":"http","tag":"W","server":"w.example","server_port":8080})"},
      {"X = ssh, x.example, 22, private-key=KEY",
       R"({"type":"ssh","tag":"X","server":"x.example","server_port":22,"user":"root","private_key":"KEY"})"},
      {"  \x01 A very long name that goes on and on beyond the limit = ssh, x.example, 22, user=me",
       R"({"type":"ssh","tag":"A very long name that goes on an","server":"x.example","server_port":22,
           "user":"me"})"},
  };
  // vmess id= stands for uuid and sni alone turns TLS on; trojan with network=tcp ignores ws-path,
  // and peer sets server_name. Hysteria reads "50 Mbps" as 50 and defaults down to 100; for hy2,
  // down=fast is dropped and obfs-password implies salamander.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto node = parseClashLine(c.line);
    ASSERT_TRUE(node) << node.error().text();
    // The last case drops the leading spaces and the \x01 byte and cuts the name to 32 characters,
    // ending at "on an".
    EXPECT_EQ(node->Outbound, json(c.outbound)) << base::writeDocument(node->Outbound);
    // The node's Tag must equal the tag written into its outbound.
    EXPECT_EQ(node->Tag, node->Outbound["tag"]);
  }
}

// Shape and port problems are under "clash line: "; type-specific problems start with the type. An
// unknown type is quoted lower-cased, so Direct gives "direct"; naive reaches parseClashLine
// directly and is refused; port 0 counts as incomplete while 70000, -1 and 99999999999 are quoted
// as out of range.
TEST(ClashLineTest, ReportsWhatIsMissing) {
  struct Case {
    std::string line;
    std::string error;
  };
  const Case cases[] = {
      {"=ss, h, 1", "not a clash proxy line"},
      {"name =   ", "not a clash proxy line"},
      {"X = ss, h", "clash line: need type, server, port"},
      {"X = ss, , 443", "clash line: incomplete server/port"},
      {"X = ss, h, 0", "clash line: incomplete server/port"},
      {"X = ss, h, port", "clash line: incomplete server/port"},
      {"X = ssr, h, 1", "ssr is not supported by sing-box"},
      {"X = Direct, h, 1", "clash type \"direct\" not supported"},
      {"X = naive, h, 443, username=u", "clash type \"naive\" not supported"},
      {"X = ss, h, 1, aes-128-gcm", "ss: need method and password"},
      {"X = vmess, h, 1", "vmess: missing uuid"},
      {"X = vmess, h, 1, uuid=abcd", "vmess: invalid uuid \"abcd\""},
      {"X = vless, h, 1, id=", "vless: missing uuid"},
      {"X = vless, h, 1, zz", "vless: invalid uuid \"zz\""},
      {"X = trojan, h, 1", "trojan: missing password"},
      {"X = tuic, h, 1, password=p", "tuic: missing uuid"},
      {"X = tuic, h, 1, uuid=nope", "tuic: invalid uuid \"nope\""},
      {"X = anytls, h, 1", "anytls: missing password"},
      {"X = wg, h, 1, private-key=a", "wireguard: need private-key and public-key"},
      {"X = snell, h, 1", "snell: sing-box has no snell outbound"},
      {"N = snell, n.example, 443, psk=k, version=3, obfs-opts=mode=http;host=x",
       "snell: sing-box has no snell outbound"},
      {"X = ss, h, 1, bf-cfb, pw", "ss: method \"bf-cfb\" is not supported by sing-box"},
      {"X = ss, h, 1, cipher=rc4, password=pw", "ss: method \"rc4\" is not supported by sing-box"},
      {"X = ss, h, 70000, aes-128-gcm, pw", "clash line: port 70000 outside 1-65535"},
      {"X = ss, h, -1, aes-128-gcm, pw", "clash line: port -1 outside 1-65535"},
      {"X = trojan, h, 99999999999, pw", "clash line: port 99999999999 outside 1-65535"},
      {"X = ss, h, 1, aes-128-gcm, pw, plugin=kcptun", "ss: plugin \"kcptun\" is not supported by sing-box"},
      {"X = hy2, h, 1, password=p, obfs=gecko", "hysteria2: obfuscation \"gecko\" not supported"},
  };
  // ASSERT_FALSE stops the case before error() is read when the line unexpectedly parses.
  for (const auto& c : cases) {
    auto node = parseClashLine(c.line);
    ASSERT_FALSE(node) << c.line;
    EXPECT_EQ(node.error().text(), c.error) << c.line;
  }
}

// Parse splits its input into lines and sends lines of this shape to the clash line reader.
TEST(ClashLineTest, DispatcherSendsClashLinesHere) {
  // The second line is wrapped in single quotes and is still recognised; its tag JP comes out
  // without them.
  auto nodes = Parse("HK = ss, 1.2.3.4, 8388, aes-128-gcm, pass\n'JP = trojan, jp.example, 443, pw'\n");
  ASSERT_TRUE(nodes) << nodes.error().text();
  ASSERT_EQ(nodes->size(), 2u);
  EXPECT_EQ((*nodes)[0].Outbound["type"], "shadowsocks");
  EXPECT_EQ((*nodes)[1].Tag, "JP");

  // A naive line is not recognised as a clash line, so the dispatcher fails with its own scheme
  // error instead.
  auto naive = Parse("N = naive, n.example, 443, username=u, password=p");
  ASSERT_FALSE(naive);
  EXPECT_TRUE(naive.error().text().starts_with("unsupported scheme (need ")) << naive.error().text();
}

}  // namespace
}  // namespace tarnwick::sharelink
