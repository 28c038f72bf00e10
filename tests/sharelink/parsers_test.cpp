#include "sharelink/parsers.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace tarnwick::sharelink {
namespace {

constexpr std::string_view kUTLS = R"("utls":{"enabled":true,"fingerprint":"chrome"})";

// One link and the outbound it must give (as JSON), or the exact error it must give.
struct Case {
  std::string link;
  std::string expected;
  std::string error = {};
};

std::string withUTLS(std::string_view pattern) {
  std::string text(pattern);
  for (auto at = text.find("UTLS"); at != std::string::npos; at = text.find("UTLS")) text.replace(at, 4, kUTLS);
  return text;
}

void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    auto node = parseOne(c.link);
    if (!c.error.empty()) {
      ASSERT_FALSE(node) << base::writeCompact(node->Outbound);
      EXPECT_EQ(node.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(node) << node.error().text();
    auto expected = base::parseJson(withUTLS(c.expected));
    ASSERT_TRUE(expected) << c.expected;
    EXPECT_EQ(base::writeCompact(node->Outbound), base::writeCompact(*expected));
    EXPECT_EQ(node->Tag, node->Outbound["tag"]);
  }
}

TEST(ParseShadowsocks, Table) {
  check({
      {"ss://YWVzLTI1Ni1nY206c2VjcmV0@example.com:8388/?plugin=simple-obfs%3Bobfs%3Dhttp%3Bobfs-host%3Dx#My+Node",
       R"({"type":"shadowsocks","tag":"My Node","server":"example.com","server_port":8388,"method":"aes-256-gcm",
           "password":"secret","plugin":"obfs-local","plugin_opts":"obfs=http;obfs-host=x"})"},
      {"ss://chacha20-ietf-poly1305:p%40ss@[2001:db8::1]:443?plugin=%20v2ray-plugin%20#v6",
       R"({"type":"shadowsocks","tag":"v6","server":"2001:db8::1","server_port":443,
           "method":"chacha20-ietf-poly1305","password":"p@ss","plugin":"v2ray-plugin"})"},
      // Legacy form: everything Base64, the password holding "@".
      {"ss://YWVzLTEyOC1nY206cGFAc3NAMS4yLjMuNDo4MDAw#legacy",
       R"({"type":"shadowsocks","tag":"legacy","server":"1.2.3.4","server_port":8000,"method":"aes-128-gcm",
           "password":"pa@ss"})"},
      {"ss://YWVzLTI1Ni1nY206c2VjcmV0@example.com:8388",
       R"({"type":"shadowsocks","tag":"ss-example.com","server":"example.com","server_port":8388,
           "method":"aes-256-gcm","password":"secret"})"},
      {"ss://YWVzLTI1Ni1nY206c2VjcmV0@example.com", "", "ss: incomplete fields"},
      {"ss://aes-256-gcm:@example.com:1", "", "ss: incomplete fields"},
      {"ss://YWVzLTEyOC1nY206cHdAaG9zdA==", "", "address \"host\": missing port"},
      {"ss://bm9jb2xvbg@example.com:1", "", "ss: method:password format invalid"},
      {"ss://YWJj#x", "", "ss: missing @"},
      {"ss://a!b@example.com:1", "", "ss userinfo decode: bad Base64 data at byte 4"},
      {"ss://a$b", "", "ss body decode: bad Base64 data at byte 1"},
      {"ss://exa mple.com", "", "bad ss link: character \" \" not allowed in host name"},
  });
}

TEST(ParseVMess, Table) {
  check({
      // v2rayN JSON: port and aid as strings, "scy" tls becomes auto, the host is the server name.
      {"vmess://eyJ2IjogIjIiLCAicHMiOiAiSlAgbm9kZSIsICJhZGQiOiAianAuZXhhbXBsZS5jb20iLCAicG9ydCI6ICI0NDMiLCAiaWQiOiAi"
       "QjgzMTM4MUQtNjMyNC00RDUzLUFENEYtOENEQTQ4QjMwODExIiwgImFpZCI6ICIwIiwgInNjeSI6ICJ0bHMiLCAibmV0IjogIndzIiwgImhv"
       "c3QiOiAiY2RuLmV4YW1wbGUuY29tIiwgInBhdGgiOiAiL3JheT9lZD0yMDQ4IiwgInRscyI6ICJ0bHMifQ==",
       R"({"type":"vmess","tag":"JP node","server":"jp.example.com","server_port":443,
           "uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","security":"auto","alter_id":0,
           "transport":{"type":"ws","path":"/ray","headers":{"Host":"cdn.example.com"},"max_early_data":2048,
                        "early_data_header_name":"Sec-WebSocket-Protocol"},
           "tls":{"enabled":true,"server_name":"cdn.example.com",UTLS}})"},
      // JSON numbers, URL-safe Base64 without padding, the tag from the fragment.
      {"vmess://"
       "eyJhZGQiOiAidi5leGFtcGxlLmNvbSIsICJwb3J0IjogODA4MCwgImlkIjogImI4MzEzODFkNjMyNDRkNTNhZDRmOGNkYTQ4YjMwODEx"
       "IiwgImFpZCI6IDIsICJuZXQiOiAiZ3JwYyIsICJwYXRoIjogIi9zdmMiLCAidGxzIjogIiJ9#Frag%20Name",
       R"({"type":"vmess","tag":"Frag Name","server":"v.example.com","server_port":8080,
           "uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","security":"auto","alter_id":2,
           "transport":{"type":"grpc","service_name":"svc"}})"},
      {"vmess://eyJhZGQiOiAidi5leGFtcGxlLmNvbSIsICJwb3J0IjogNDQzfQ==", "", "vmess: incomplete fields"},
      {"vmess://e25vdCBqc29u", "",
       "vmess json: json: [json.exception.parse_error.101] parse error at line 1, column 3: syntax error while "
       "parsing object key - invalid literal; last read: '{no'; expected string literal"},
      {"vmess://b831381d-6324-4d53-ad4f-8cda48b30811@example.com:443?type=grpc&serviceName=gs&security=tls"
       "&sni=s.example.com&mux=1#url",
       R"({"type":"vmess","tag":"url","server":"example.com","server_port":443,
           "uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","security":"auto","alter_id":0,
           "transport":{"type":"grpc","service_name":"gs"},
           "tls":{"enabled":true,"server_name":"s.example.com",UTLS},"multiplex":{"enabled":true}})"},
      {"vmess://b831381d-6324-4d53-ad4f-8cda48b30811@example.com:443?encryption=aes-128-gcm&aid=4"
       "&packetEncoding=xudp",
       R"({"type":"vmess","tag":"vmess-example.com","server":"example.com","server_port":443,
           "uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","security":"aes-128-gcm","alter_id":4,
           "packet_encoding":"xudp"})"},
      {"vmess://example.com:443", "", "vmess: incomplete fields (need base64 JSON or uuid@host:port)"},
      {"vmess://abcd@example.com:443", "", "vmess: invalid uuid \"abcd\""},
      {"vmess://abcd@example.com:44x", "", "bad vmess link: port \":44x\" after host is not a number"},
  });
}

TEST(ParseVLESS, Table) {
  check({
      {"vless://B831381D-6324-4D53-AD4F-8CDA48B30811@example.com:443?security=reality&pbk=PUBKEY&sid=abcd"
       "&sni=www.apple.com&fp=safari&flow=xtls-rprx-vision&type=tcp#Reality",
       R"({"type":"vless","tag":"Reality","server":"example.com","server_port":443,
           "uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","packet_encoding":"xudp","flow":"xtls-rprx-vision",
           "tls":{"enabled":true,"server_name":"www.apple.com","utls":{"enabled":true,"fingerprint":"safari"},
                  "reality":{"enabled":true,"public_key":"PUBKEY","short_id":"abcd"}}})"},
      {"vless://b831381d-6324-4d53-ad4f-8cda48b30811@example.com:8443?type=httpupgrade&path=%2Fup"
       "&host=h.example.com&packetEncoding=none&multiplex=on",
       R"({"type":"vless","tag":"vless-example.com","server":"example.com","server_port":8443,
           "uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","packet_encoding":"xudp",
           "tls":{"enabled":true,"server_name":"h.example.com",UTLS},
           "transport":{"type":"httpupgrade","path":"/up","host":"h.example.com"},"multiplex":{"enabled":true}})"},
      {"vless://b831381d-6324-4d53-ad4f-8cda48b30811@example.com", "", "vless: incomplete fields"},
      {"vless://1234@example.com:443", "", "vless: invalid uuid \"1234\""},
  });
}

TEST(ParseTrojan, Table) {
  check({
      {"trojan://secret@example.com:443?security=none#T",
       R"({"type":"trojan","tag":"T","server":"example.com","server_port":443,"password":"secret",
           "tls":{"enabled":true,"server_name":"example.com"}})"},
      {"trojan://user:p%40ss@example.com:443?sni=t.example.com&type=ws&path=%2Fws&mux=1",
       R"({"type":"trojan","tag":"trojan-example.com","server":"example.com","server_port":443,
           "password":"user:p@ss","tls":{"enabled":true,"server_name":"t.example.com",UTLS},
           "transport":{"type":"ws","path":"/ws"},"multiplex":{"enabled":true}})"},
      {"trojan://s@example.com:443?security=none&peer=%20p.example.com",
       R"({"type":"trojan","tag":"trojan-example.com","server":"example.com","server_port":443,"password":"s",
           "tls":{"enabled":true,"server_name":"p.example.com"}})"},
      {"trojan://example.com:443", "", "trojan: incomplete fields"},
      {"trojan://s@example.com", "", "trojan: incomplete fields"},
  });
}

TEST(ParseHysteria, Table) {
  check({
      // "obfs" names the mode; the engine's "obfs" is the password from "obfsParam". QUIC
      // outbounds never get a uTLS fingerprint.
      {"hysteria://example.com:443?auth=secret&peer=p.example.com&insecure=1&alpn=hysteria&obfs=xplus&obfsParam=S3cret"
       "#H",
       R"({"type":"hysteria","tag":"H","server":"example.com","server_port":443,"up_mbps":100,"down_mbps":100,
           "auth_str":"secret","obfs":"S3cret",
           "tls":{"enabled":true,"server_name":"p.example.com","insecure":true,"alpn":["hysteria"]}})"},
      {"hysteria://example.com:443?obfs=xplus&fp=firefox",
       R"({"type":"hysteria","tag":"hy-example.com","server":"example.com","server_port":443,"up_mbps":100,
           "down_mbps":100,"tls":{"enabled":true}})"},
      {"hysteria://example.com:443?obfs=xplus&obfs-password=pw",
       R"({"type":"hysteria","tag":"hy-example.com","server":"example.com","server_port":443,"up_mbps":100,
           "down_mbps":100,"obfs":"pw","tls":{"enabled":true}})"},
      // Older links carry the password itself in "obfs".
      {"hysteria://example.com:443?obfs=legacy-secret",
       R"({"type":"hysteria","tag":"hy-example.com","server":"example.com","server_port":443,"up_mbps":100,
           "down_mbps":100,"obfs":"legacy-secret","tls":{"enabled":true}})"},
      {"hysteria://example.com:443?security=reality&pbk=KEY", "", "hysteria: REALITY does not work over QUIC"},
      {"hy://user@example.com:443?upmbps=50&security=none&sni=s.example.com&insecure=1&alpn=h3",
       R"({"type":"hysteria","tag":"hy-example.com","server":"example.com","server_port":443,"up_mbps":50,
           "down_mbps":100,"auth_str":"user",
           "tls":{"enabled":true,"server_name":"s.example.com","insecure":true,"alpn":["h3"]}})"},
      {"hysteria://example.com?auth=x", "", "hysteria: incomplete fields"},
      {"hysteria://host:port?auth=x", "", "bad hysteria link: port \":port\" after host is not a number"},
  });
}

TEST(ParseHysteria2, Table) {
  check({
      {"hysteria2://letmein@example.com/?mport=20000-30000&obfs-password=gawr&sni=real.example.com#hy",
       R"({"type":"hysteria2","tag":"hy","server":"example.com","server_ports":["20000:30000"],
           "password":"letmein","obfs":{"type":"salamander","password":"gawr"},
           "tls":{"enabled":true,"server_name":"real.example.com"}})"},
      {"hy2://user:pw@example.com:8443?up=10&down=20&security=none&insecure=1&obfs=Salamander",
       R"({"type":"hysteria2","tag":"hy2-example.com","server":"example.com","server_port":8443,
           "password":"user:pw","up_mbps":10,"down_mbps":20,"obfs":{"type":"salamander"},
           "tls":{"enabled":true,"server_name":"example.com","insecure":true}})"},
      {"hysteria2://example.com:443?auth=a%2Bb&ports=1000-2000,%203000,&obfs=none&fp=chrome",
       R"({"type":"hysteria2","tag":"hy2-example.com","server":"example.com",
           "server_ports":["1000:2000","3000"],"password":"a+b","tls":{"enabled":true}})"},
      {"hy2://pw@example.com:8443?obfs=gecko&obfs-password=x", "", "hysteria2: obfuscation \"gecko\" not supported"},
      {"hy2://pw@example.com?mport=20000-70000", "", "hysteria2: port range \"20000:70000\" outside 1-65535"},
      {"hy2://pw@example.com?mport=3000-2000", "", "hysteria2: port range \"3000:2000\" outside 1-65535"},
      {"hy2://pw@example.com:443?pbk=KEY&sid=ab", "", "hysteria2: REALITY does not work over QUIC"},
      {"hysteria2://pw@example.com/", "", "hysteria2: incomplete fields"},
      {"hysteria2://pw@example.com/?ports=1000-2000", "", "hysteria2: incomplete fields"},
      {"hysteria2://a@b.com:123,5000-6000/", "",
       "bad hysteria2 link: port \":123,5000-6000\" after host is not a number"},
  });
}

TEST(ParseTUIC, Table) {
  check({
      {"tuic://b831381d-6324-4d53-ad4f-8cda48b30811%3Asecret@example.com:443?security=none",
       R"({"type":"tuic","tag":"tuic-example.com","server":"example.com","server_port":443,
           "uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","password":"secret",
           "tls":{"enabled":true,"server_name":"example.com","alpn":["h3"]}})"},
      {"tuic://B831381D-6324-4D53-AD4F-8CDA48B30811:pw@example.com:443?congestion_control=bbr&udp_relay_mode=quic"
       "&udp_over_stream=1&zero_rtt_handshake=true&sni=s.example.com&alpn=h3#T",
       R"({"type":"tuic","tag":"T","server":"example.com","server_port":443,
           "uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","password":"pw","congestion_control":"bbr",
           "udp_relay_mode":"quic","udp_over_stream":true,"zero_rtt_handshake":true,
           "tls":{"enabled":true,"server_name":"s.example.com","alpn":["h3"]}})"},
      {"tuic://example.com:443?uuid=b831381d-6324-4d53-ad4f-8cda48b30811&pass=p&tls=0&allow_insecure=1&alpn=h2",
       R"({"type":"tuic","tag":"tuic-example.com","server":"example.com","server_port":443,
           "uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","password":"p",
           "tls":{"enabled":true,"server_name":"example.com","insecure":true,"alpn":["h2"]}})"},
      {"tuic://example.com:443", "", "tuic: incomplete fields"},
      {"tuic://uuid:password@example.com:443", "", "tuic: invalid uuid \"uuid\""},
  });
}

TEST(ParseAnyTLS, Table) {
  check({
      {"anytls://letmein@example.com:443/?sni=real.example.com&insecure=1#A",
       R"({"type":"anytls","tag":"A","server":"example.com","server_port":443,"password":"letmein",
           "tls":{"enabled":true,"server_name":"real.example.com","insecure":true,UTLS}})"},
      {"anytls://u:p@[2409:8a71::615]:8964/?security=none&allowInsecure=1",
       R"({"type":"anytls","tag":"anytls-2409:8a71::615","server":"2409:8a71::615","server_port":8964,
           "password":"u:p","tls":{"enabled":true,"server_name":"2409:8a71::615","insecure":true}})"},
      {"anytls://letmein@example.com/", "", "anytls: incomplete fields"},
      {"anytls://example.com:443", "", "anytls: incomplete fields"},
      {"anytls://a@[zz]:1", "", "bad anytls link: host \"zz\" in brackets is not an IPv6 address"},
  });
}

TEST(ParseWireGuard, Table) {
  check({
      {"wireguard://cHJpdmF0ZQ%3D@wg.example.com:51820?publickey=PUB&reserved=1,2,3&mtu=1280#WG",
       R"({"type":"wireguard","tag":"WG","server":"wg.example.com","server_port":51820,
           "local_address":["10.0.0.2/32"],"private_key":"cHJpdmF0ZQ=","peer_public_key":"PUB","mtu":1280,
           "reserved":[1,2,3]})"},
      {"wg://wg.example.com:51820?private_key=PRIV&peer_public_key=PUB&address=10.1.0.2/32,%20fd00::2/128"
       "&reserved=1,x&psk=PSK",
       R"({"type":"wireguard","tag":"wg-wg.example.com","server":"wg.example.com","server_port":51820,
           "local_address":["10.1.0.2/32","fd00::2/128"],"private_key":"PRIV","peer_public_key":"PUB",
           "pre_shared_key":"PSK"})"},
      {"wireguard://PRIV@wg.example.com:51820", "",
       "wireguard: incomplete fields (need private key, publickey, host:port)"},
      {"wireguard://wg.example.com:51820?publickey=PUB", "",
       "wireguard: incomplete fields (need private key, publickey, host:port)"},
  });
}

TEST(ParseSOCKS, Table) {
  check({
      {"socks4a://example.com:1080#S",
       R"({"type":"socks","tag":"S","server":"example.com","server_port":1080,"version":"4a"})"},
      {"SOCKS4://example.com:1080",
       R"({"type":"socks","tag":"socks-example.com","server":"example.com","server_port":1080,"version":"4"})"},
      {"socks5://:pw@example.com:1080",
       R"({"type":"socks","tag":"socks-example.com","server":"example.com","server_port":1080,"version":"5",
           "username":"","password":"pw"})"},
      {"socks5h://user@example.com:1080",
       R"({"type":"socks","tag":"socks-example.com","server":"example.com","server_port":1080,"version":"5",
           "username":"user"})"},
      {"socks://user:@example.com:1080",
       R"({"type":"socks","tag":"socks-example.com","server":"example.com","server_port":1080,"version":"5",
           "username":"user","password":""})"},
      {"socks5://example.com", "", "socks: incomplete fields"},
  });
}

TEST(ParseHTTPProxy, Table) {
  check({
      {"http://user:pass@example.com",
       R"({"type":"http","tag":"http-example.com","server":"example.com","server_port":80,"username":"user",
           "password":"pass"})"},
      {"https://proxy.example.com:8443#P",
       R"({"type":"http","tag":"P","server":"proxy.example.com","server_port":8443,
           "tls":{"enabled":true,"server_name":"proxy.example.com"}})"},
      {"https://user@proxy.example.com",
       R"({"type":"naive","tag":"naive-proxy.example.com","server":"proxy.example.com","server_port":443,
           "username":"user","tls":{"enabled":true,"server_name":"proxy.example.com"}})"},
      {"http://example.com", "", "not a proxy share link (http/https subscription URLs use “导入订阅”)"},
      {"https://sub.example.com/api/v1/client?token=abc", "",
       "not a proxy share link (http/https subscription URLs use “导入订阅”)"},
      {"http://exa mple.com:80", "", "bad http link: character \" \" not allowed in host name"},
  });
}

// Neither engine has a Snell outbound: every Snell link is refused, whatever it holds.
TEST(ParseSnell, IsRefusedForWantOfAnEngineType) {
  const std::string refusal = "snell: sing-box has no snell outbound";
  check({
      {"snell://psk1@example.com:6160?obfs=http&obfs-host=bing.com", "", refusal},
      {"snell://example.com:6160?psk=k&version=6&mode=quic&reuse=1&userkey=u", "", refusal},
      {"SNELL://psk@example.com:6160#S", "", refusal},
      {"snell://example.com:6160", "", refusal},
  });
}

TEST(ParseNaive, Table) {
  check({
      {"naive+quic://manhole:114514@quic.test.me",
       R"({"type":"naive","tag":"naive-quic.test.me","server":"quic.test.me","server_port":443,
           "username":"manhole","password":"114514","quic":true,
           "tls":{"enabled":true,"server_name":"quic.test.me"}})"},
      {"naive+http://u:p@h.example.com",
       R"({"type":"naive","tag":"naive-h.example.com","server":"h.example.com","server_port":80,
           "username":"u","password":"p"})"},
      {"NAIVE+HTTPS://u@h.example.com:8443?sni=%20#N",
       R"({"type":"naive","tag":"N","server":"h.example.com","server_port":8443,"username":"u",
           "tls":{"enabled":true,"server_name":"h.example.com"}})"},
      {"naive://u@h.example.com?sni=s.example.com",
       R"({"type":"naive","tag":"naive-h.example.com","server":"h.example.com","server_port":443,"username":"u",
           "tls":{"enabled":true,"server_name":"s.example.com"}})"},
      {"naive://h.example.com", "", "naive: missing username"},
      {"naive+https://u@", "", "naive: incomplete fields"},
  });
}

TEST(ParseSSH, Table) {
  check({
      {"ssh://h.example.com",
       R"({"type":"ssh","tag":"ssh-h.example.com","server":"h.example.com","server_port":22,"user":"root"})"},
      {"ssh://admin:pw@h.example.com:2222?private_key_path=%2Fhome%2Fk#S",
       R"({"type":"ssh","tag":"S","server":"h.example.com","server_port":2222,"user":"admin","password":"pw",
           "private_key_path":"/home/k"})"},
      {"ssh://admin@h.example.com?pass=x&key=KEY",
       R"({"type":"ssh","tag":"ssh-h.example.com","server":"h.example.com","server_port":22,"user":"admin",
           "password":"x","private_key":"KEY"})"},
      {"ssh://", "", "ssh: incomplete fields"},
  });
}

// Secrets in the userinfo are decoded once more for their percent escapes, but a "+" (written
// as it is or as %2B) stays a "+": WireGuard keys and many passwords are Base64.
TEST(UserinfoSecrets, KeepTheirPlusSigns) {
  struct SecretCase {
    std::string link;
    std::string key;
    std::string secret;
  };
  const SecretCase cases[] = {
      {"wireguard://fei9Ny%2Fb%2B3RDd+x7Q%3D@engage.example:2408?publickey=PUB", "private_key", "fei9Ny/b+3RDd+x7Q="},
      {"wg://a+b%2Bc%3D@h.example:51820?publickey=PUB", "private_key", "a+b+c="},
      {"trojan://p%40ss%2Bw0rd@t.example:443", "password", "p@ss+w0rd"},
      {"trojan://user+1:pa%2Bss@t.example:443", "password", "user+1:pa+ss"},
      {"hysteria://a%2Bb+c@h.example:443", "auth_str", "a+b+c"},
      {"hysteria2://a%2Bb+c@h.example:443", "password", "a+b+c"},
      {"hy2://u+1:p%2B2@h.example:443", "password", "u+1:p+2"},
      {"anytls://a%2Bb+c@h.example:443", "password", "a+b+c"},
      // Percent escapes that survived the URL parser are still decoded.
      {"trojan://100%2525@t.example:443", "password", "100%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    auto node = parseOne(c.link);
    ASSERT_TRUE(node) << node.error().text();
    EXPECT_EQ(node->Outbound[c.key], c.secret);
  }
}

// A port the engine cannot use refuses the node, whichever scheme carries it.
TEST(LinkPorts, OutsideTheValidRangeAreRefused) {
  check({
      {"trojan://pw@t.example:70000", "", "bad trojan link: port 70000 outside 1-65535"},
      {"trojan://pw@t.example:0", "", "bad trojan link: port 0 outside 1-65535"},
      {"vless://01234567-89ab-cdef-0123-456789abcdef@v.example:99999999999", "",
       "bad vless link: port 99999999999 outside 1-65535"},
      {"ss://YWVzLTEyOC1nY206dGVzdA@s.example:123456789012345678901234567890", "",
       "bad ss link: port 123456789012345678901234567890 outside 1-65535"},
      {"hysteria2://pw@h.example:65536", "", "bad hysteria2 link: port 65536 outside 1-65535"},
      {"tuic://01234567-89ab-cdef-0123-456789abcdef:p@h.example:0", "", "bad tuic link: port 0 outside 1-65535"},
      {"socks5://s.example:70000", "", "bad socks link: port 70000 outside 1-65535"},
      {"http://u:p@h.example:0", "", "bad http link: port 0 outside 1-65535"},
      {"naive+https://u:p@h.example:70000", "", "bad naive link: port 70000 outside 1-65535"},
      {"ssh://h.example:0", "", "bad ssh link: port 0 outside 1-65535"},
      // The legacy Shadowsocks form and the VMess JSON form carry their ports inside.
      {"ss://YWVzLTEyOC1nY206dGVzdEBzLmV4YW1wbGU6NzAwMDA", "", "ss: port 70000 outside 1-65535"},
      {"vmess://eyJhZGQiOiJ2LmV4YW1wbGUiLCJwb3J0IjoiLTEiLCJpZCI6IjAxMjM0NTY3LTg5YWItY2RlZi0wMTIzLTQ1Njc4OWFiY2RlZiJ9",
       "", "vmess: port -1 outside 1-65535"},
      {"trojan://pw@t.example:65535",
       R"({"type":"trojan","tag":"trojan-t.example","server":"t.example","server_port":65535,"password":"pw",
           "tls":{"enabled":true,UTLS}})"},
  });
}

// The engine has the obfs-local and v2ray-plugin plugins and nothing else.
TEST(ShadowsocksPlugins, OnlyThoseTheEngineHas) {
  check({
      {"ss://YWVzLTEyOC1nY206dGVzdA@s.example:8388?plugin=Simple-Obfs%3Bobfs%3Dtls",
       R"({"type":"shadowsocks","tag":"ss-s.example","server":"s.example","server_port":8388,"method":"aes-128-gcm",
           "password":"test","plugin":"obfs-local","plugin_opts":"obfs=tls"})"},
      {"ss://YWVzLTEyOC1nY206dGVzdA@s.example:8388?plugin=v2ray-plugin%3Btls%3Bhost%3Dh.example",
       R"({"type":"shadowsocks","tag":"ss-s.example","server":"s.example","server_port":8388,"method":"aes-128-gcm",
           "password":"test","plugin":"v2ray-plugin","plugin_opts":"tls;host=h.example"})"},
      {"ss://YWVzLTEyOC1nY206dGVzdA@s.example:8388?plugin=kcptun%3Bkey%3Dk", "",
       "ss: plugin \"kcptun\" is not supported by sing-box"},
      {"ss://YWVzLTEyOC1nY206dGVzdA@s.example:8388?plugin=shadow-tls", "",
       "ss: plugin \"shadow-tls\" is not supported by sing-box"},
  });
}

// The engine implements a fixed set of methods; a node with another (Blowfish, Camellia,
// the short name of ChaCha20-Poly1305) would stop the whole configuration from starting.
TEST(ShadowsocksMethods, OnlyThoseTheEngineHas) {
  check({
      {"ss://AES-256-GCM:pw@s.example:8388",
       R"({"type":"shadowsocks","tag":"ss-s.example","server":"s.example","server_port":8388,"method":"aes-256-gcm",
           "password":"pw"})"},
      {"ss://2022-blake3-chacha20-poly1305:pw@s.example:8388",
       R"({"type":"shadowsocks","tag":"ss-s.example","server":"s.example","server_port":8388,
           "method":"2022-blake3-chacha20-poly1305","password":"pw"})"},
      {"ss://none:pw@s.example:8388",
       R"({"type":"shadowsocks","tag":"ss-s.example","server":"s.example","server_port":8388,"method":"none",
           "password":"pw"})"},
      {"ss://xchacha20:pw@s.example:8388",
       R"({"type":"shadowsocks","tag":"ss-s.example","server":"s.example","server_port":8388,"method":"xchacha20",
           "password":"pw"})"},
      {"ss://YmYtY2ZiOnRlc3RAcy5leGFtcGxlOjgzODg#legacy", "", "ss: method \"bf-cfb\" is not supported by sing-box"},
      {"ss://Y2hhY2hhMjA6cHc@s.example:8388", "", "ss: method \"chacha20\" is not supported by sing-box"},
      {"ss://camellia-256-cfb:pw@s.example:8388", "", "ss: method \"camellia-256-cfb\" is not supported by sing-box"},
      {"ss://chacha20-poly1305:pw@s.example:8388", "", "ss: method \"chacha20-poly1305\" is not supported by sing-box"},
      // The method is the first fault named when the plugin is unknown too.
      {"ss://YmYtY2ZiOnRlc3Q@s.example:8888/?plugin=url-encoded-plugin-argument-value", "",
       "ss: method \"bf-cfb\" is not supported by sing-box"},
  });
}

}  // namespace
}  // namespace tarnwick::sharelink
