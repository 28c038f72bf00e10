/*
 * Table tests for the share-link builders, which turn parsed URL query parameters into JSON parts
 * of an outbound: TLS settings, V2Ray transports, packet encoding and flow. Each row's query goes
 * through base::parseQuery into a builder. The result is compared through show(), which renders
 * both sides as compact JSON so that formatting is compared the same way, with an absent result
 * printed as "nothing".
 */
#include "sharelink/builders.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "support/json.h"

namespace tarnwick::sharelink {
namespace {

using testing::json;

std::string show(const std::optional<base::Json>& value) { return value ? base::writeCompact(*value) : "nothing"; }

struct QueryCase {
  std::string_view query;
  std::string_view defaultSecurity;
  std::string_view expected;  // JSON, or empty for nothing
};

TEST(BuildTLSFromQuery, Table) {
  // Reality is chosen by security=reality, or by pbk alone even beside security=none, and always
  // carries a public_key, empty if none is given; sid becomes short_id. security=none or false
  // gives no TLS even when defaultSecurity is tls, while an empty query falls back to
  // defaultSecurity. uTLS with the chrome fingerprint is added every time TLS is built, and fp
  // overrides the fingerprint.
  const QueryCase cases[] = {
      {"security=reality&pbk=KEY&sid=ab", "",
       R"({"enabled":true,"utls":{"enabled":true,"fingerprint":"chrome"},
           "reality":{"enabled":true,"public_key":"KEY","short_id":"ab"}})"},
      {"security=none&pbk=KEY&sid=ab", "",
       R"({"enabled":true,"utls":{"enabled":true,"fingerprint":"chrome"},
           "reality":{"enabled":true,"public_key":"KEY","short_id":"ab"}})"},
      {"security=reality", "",
       R"({"enabled":true,"utls":{"enabled":true,"fingerprint":"chrome"},"reality":{"enabled":true,"public_key":""}})"},
      {"pbk=KEY", "", R"({"enabled":true,"utls":{"enabled":true,"fingerprint":"chrome"},
                          "reality":{"enabled":true,"public_key":"KEY"}})"},
      {"security=none", "", ""},
      {"security=false&sni=a.example.com", "tls", ""},
      {"security=tls", "", R"({"enabled":true,"utls":{"enabled":true,"fingerprint":"chrome"}})"},
      {"security=tls&fp=firefox", "", R"({"enabled":true,"utls":{"enabled":true,"fingerprint":"firefox"}})"},
      {"tls=1", "", R"({"enabled":true,"utls":{"enabled":true,"fingerprint":"chrome"}})"},
      {"", "", ""},
      {"type=ws&path=/x", "", ""},
      {"", "tls", R"({"enabled":true,"utls":{"enabled":true,"fingerprint":"chrome"}})"},
      {"sni=a.example.com", "",
       R"({"enabled":true,"server_name":"a.example.com","utls":{"enabled":true,"fingerprint":"chrome"}})"},
      {"host=h.example.com", "",
       R"({"enabled":true,"server_name":"h.example.com","utls":{"enabled":true,"fingerprint":"chrome"}})"},
      {"peer=p.example.com&servername=s", "",
       R"({"enabled":true,"server_name":"p.example.com","utls":{"enabled":true,"fingerprint":"chrome"}})"},
      {"security=tls&allowInsecure=1", "",
       R"({"enabled":true,"insecure":true,"utls":{"enabled":true,"fingerprint":"chrome"}})"},
      {"security=tls&insecure=0", "", R"({"enabled":true,"utls":{"enabled":true,"fingerprint":"chrome"}})"},
      {"security=tls&alpn=h2;http/1.1", "",
       R"({"enabled":true,"alpn":["h2","http/1.1"],"utls":{"enabled":true,"fingerprint":"chrome"}})"},
      {"skip-cert-verify=true", "",
       R"({"enabled":true,"insecure":true,"utls":{"enabled":true,"fingerprint":"chrome"}})"},
      // An unknown word gives TLS only with a server name, the insecure flag or ALPN.
      {"security=auto", "", ""},
      {"security=auto&alpn=h2", "", R"({"enabled":true,"alpn":["h2"],"utls":{"enabled":true,"fingerprint":"chrome"}})"},
      {"security=XTLS", "", R"({"enabled":true,"utls":{"enabled":true,"fingerprint":"chrome"}})"},
  };
  for (const auto& c : cases) {
    // In the rows above, sni, host and peer each set server_name, with peer winning over
    // servername. allowInsecure=1 and skip-cert-verify=true set insecure, while insecure=0 does
    // not. alpn is split on semicolons. XTLS counts as TLS.
    auto tls = buildTLSFromQuery(base::parseQuery(c.query), c.defaultSecurity);
    if (c.expected.empty()) {
      EXPECT_FALSE(tls) << c.query << " gave " << show(tls);
    } else {
      EXPECT_EQ(show(tls), show(json(c.expected))) << c.query;
    }
  }
}

TEST(BuildTLS, DirectValuesAndSpiderX) {
  // spiderX does not appear in the built reality block, as the expected JSON shows. Security words
  // are trimmed, with " 0 " read as off and " TRUE " as on, and insecure alone is enough to build
  // TLS.
  auto tls = buildTLS({.security = "reality", .serverName = "s", .publicKey = "K", .spiderX = "/spx"});
  EXPECT_EQ(show(tls), show(json(R"({"enabled":true,"server_name":"s",
      "utls":{"enabled":true,"fingerprint":"chrome"},"reality":{"enabled":true,"public_key":"K"}})")));
  EXPECT_FALSE(buildTLS({.security = " 0 "}));
  EXPECT_TRUE(buildTLS({.security = " TRUE "}));
  EXPECT_TRUE(buildTLS({.insecure = true}));
}

TEST(BuildV2RayTransport, Table) {
  struct Case {
    std::string_view network;
    std::string_view query;
    std::string_view expected;
  };
  // For ws, an ed= part inside the path is split off into max_early_data with the
  // Sec-WebSocket-Protocol header name, and host goes to headers.Host. An ed value that is
  // non-numeric, zero or left with an undecodable escape gives no early data, but the path still
  // loses its ?ed part.
  const Case cases[] = {
      {"ws", "path=/ray?ed=2048&host=cdn.example.com",
       R"({"type":"ws","path":"/ray","headers":{"Host":"cdn.example.com"},"max_early_data":2048,
           "early_data_header_name":"Sec-WebSocket-Protocol"})"},
      {"ws", "path=%2Fray%3Fed%3Dabc", R"({"type":"ws","path":"/ray"})"},
      {"ws", "path=%2Fray%3Fed%3D0", R"({"type":"ws","path":"/ray"})"},
      {"ws", "path=%2Fray%3Fed%3D1%25zz", R"({"type":"ws","path":"/ray"})"},  // tail does not decode
      {"websocket", "", R"({"type":"ws"})"},
      {"grpc", "path=/svc", R"({"type":"grpc","service_name":"svc"})"},
      {"gun", "serviceName=name&path=/svc", R"({"type":"grpc","service_name":"name"})"},
      {"grpc", "", R"({"type":"grpc"})"},
      {"tcp", "headerType=http&host=a.example.com&path=/p", R"({"type":"http","host":["a.example.com"],"path":"/p"})"},
      {"", "header_type=HTTP", R"({"type":"http"})"},
      {"tcp", "headerType=none&host=a", ""},
      {"raw", "", ""},
      {"http", "host=a,%20b&method=PUT", R"({"type":"http","host":["a","b"],"method":"PUT"})"},
      {"h2", "path=/h2", R"({"type":"http","path":"/h2"})"},
      {"xhttp", "path=/up&authority=u.example.com", R"({"type":"httpupgrade","path":"/up","host":"u.example.com"})"},
      {"httpupgrade", "spx=/spx", R"({"type":"httpupgrade","path":"/spx"})"},
      {"QUIC", "path=/ignored", R"({"type":"quic"})"},
      {"kcp", "path=/x", ""},
  };
  for (const auto& c : cases) {
    // grpc takes serviceName, else the path without its leading slash. tcp, or an empty network
    // with headerType http, gives an http transport, and none otherwise. http hosts are split on
    // commas and trimmed. xhttp maps to httpupgrade with authority as host, spx serves as a path,
    // quic ignores the path, and unknown networks such as kcp give nothing.
    auto transport = buildV2RayTransport(c.network, base::parseQuery(c.query));
    if (c.expected.empty()) {
      EXPECT_FALSE(transport) << c.network << "?" << c.query << " gave " << show(transport);
    } else {
      EXPECT_EQ(show(transport), show(json(c.expected))) << c.network << "?" << c.query;
    }
  }
}

TEST(ApplyPacketEncodingAndFlow, Table) {
  struct Case {
    std::string_view query;
    std::string_view expected;
  };
  // NONE leaves the starting xudp in place, while PacketAddr is lowercased to packetaddr. An empty
  // packet_encoding is passed over in favour of the packetencoding spelling. flow is copied with
  // its case kept, but None adds no flow.
  const Case cases[] = {
      {"packetEncoding=NONE", R"({"packet_encoding":"xudp"})"},
      {"packetEncoding=PacketAddr", R"({"packet_encoding":"packetaddr"})"},
      {"packet_encoding=&packetencoding=xudp", R"({"packet_encoding":"xudp"})"},
      {"flow=xtls-rprx-Vision", R"({"packet_encoding":"xudp","flow":"xtls-rprx-Vision"})"},
      {"flow=None", R"({"packet_encoding":"xudp"})"},
  };
  for (const auto& c : cases) {
    // Each row starts from an outbound that already holds xudp, so the rows show when a query
    // value changes it and when it leaves it alone.
    base::Json outbound = {{"packet_encoding", "xudp"}};
    auto query = base::parseQuery(c.query);
    applyPacketEncoding(outbound, query);
    applyFlow(outbound, query);
    EXPECT_EQ(show(outbound), show(json(c.expected))) << c.query;
  }
}

}  // namespace
}  // namespace tarnwick::sharelink
