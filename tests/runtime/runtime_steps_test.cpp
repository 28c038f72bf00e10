/*
 * Calls each step of the runtime preparation directly from the internal header on small inline
 * JSON documents. Most tests are tables of name, before and after texts run through runCases,
 * which parses before, applies one step in place and compares the whole document with after. Any
 * key a step adds or drops by accident therefore shows up as a mismatch. Several rows pin down how
 * absent or wrongly typed fields are normalized, often to null, and the TUN test uses probeFinding
 * to control which interface the binding sees.
 */
#include <gtest/gtest.h>

#include "base/json.h"
#include "runtime/runtime_config_internal.h"
#include "support/json.h"
#include "support/sandbox.h"

// The steps of the runtime preparation, each on small documents.
namespace tarnwick::runtime {
namespace {

base::Json parse(std::string_view text) { return testing::json(text); }

// One table row: before and after are JSON text, and name labels any failure.
struct StepCase {
  const char* name;
  const char* before;
  const char* after;
};

template <class Step>
void runCases(std::span<const StepCase> cases, Step step) {
  for (const auto& c : cases) {
    base::Json document = parse(c.before);
    step(document);
    EXPECT_EQ(document, parse(c.after)) << c.name << "\n" << document.dump();
  }
}

TEST(RuntimeSteps, EnsureAPIService) {
  const StepCase cases[] = {
      {"appended when missing", R"({})",
       R"({"services":[{"type":"api","tag":"api","listen":"127.0.0.1","listen_port":9555,"dashboard":{"enabled":true}}]})"},
      {"every api service updated, listen kept, other services untouched",
       R"({"services":[{"type":"api","tag":"a","listen":"0.0.0.0","listen_port":1,"dashboard":{"enabled":false,"x":1}},
                       {"type":"ssm-api","tag":"s"},"junk",{"type":"api","tag":"b","dashboard":"bad"}]})",
       R"({"services":[{"type":"api","tag":"a","listen":"0.0.0.0","listen_port":9555,"dashboard":{"enabled":true,"x":1}},
                       {"type":"ssm-api","tag":"s"},"junk",{"type":"api","tag":"b","listen":"127.0.0.1","listen_port":9555,"dashboard":{"enabled":true}}]})"},
      {"services of another kind count as none", R"({"services":{"type":"api"}})",
       R"({"services":[{"type":"api","tag":"api","listen":"127.0.0.1","listen_port":9555,"dashboard":{"enabled":true}}]})"},
  };
  runCases(cases, [](base::Json& d) { ensureAPIService(d, 9555); });
}

TEST(RuntimeSteps, EnsureClashAPI) {
  const StepCase cases[] = {
      {"added", R"({})", R"({"experimental":{"clash_api":{"external_controller":"127.0.0.1:9090"}}})"},
      {"non-empty controller stays, secret not added",
       R"({"experimental":{"clash_api":{"external_controller":"0.0.0.0:1234","x":1}}})",
       R"({"experimental":{"clash_api":{"external_controller":"0.0.0.0:1234","x":1}}})"},
      {"empty controller replaced", R"({"experimental":{"clash_api":{"external_controller":""}}})",
       R"({"experimental":{"clash_api":{"external_controller":"127.0.0.1:9090"}}})"},
      {"experimental of another kind replaced", R"({"experimental":[1]})",
       R"({"experimental":{"clash_api":{"external_controller":"127.0.0.1:9090"}}})"},
  };
  runCases(cases, [](base::Json& d) { ensureClashAPI(d); });
}

TEST(RuntimeSteps, EnsureClashAPIWithASecret) {
  struct Case {
    const char* name;
    const char* before;
    const char* secret;
    const char* after;
    const char* used;
  };
  // The return value is the secret in effect. A non-empty string secret from the user wins over
  // the given one, while an empty or non-string one is replaced by it. With an empty given secret
  // nothing is added, but a user's secret is still reported. The controller is filled in every
  // row.
  const Case cases[] = {
      {"given secret added", R"({})", "s3cr3t",
       R"({"experimental":{"clash_api":{"external_controller":"127.0.0.1:9090","secret":"s3cr3t"}}})", "s3cr3t"},
      {"the user's secret wins", R"({"experimental":{"clash_api":{"secret":"mine"}}})", "s3cr3t",
       R"({"experimental":{"clash_api":{"external_controller":"127.0.0.1:9090","secret":"mine"}}})", "mine"},
      {"an empty secret counts as none", R"({"experimental":{"clash_api":{"secret":""}}})", "s3cr3t",
       R"({"experimental":{"clash_api":{"external_controller":"127.0.0.1:9090","secret":"s3cr3t"}}})", "s3cr3t"},
      {"a secret of another kind counts as none", R"({"experimental":{"clash_api":{"secret":7}}})", "s3cr3t",
       R"({"experimental":{"clash_api":{"external_controller":"127.0.0.1:9090","secret":"s3cr3t"}}})", "s3cr3t"},
      {"none given, none added", R"({})", "",
       R"({"experimental":{"clash_api":{"external_controller":"127.0.0.1:9090"}}})", ""},
      {"none given, the user's reported", R"({"experimental":{"clash_api":{"secret":"mine"}}})", "",
       R"({"experimental":{"clash_api":{"external_controller":"127.0.0.1:9090","secret":"mine"}}})", "mine"},
  };
  for (const auto& c : cases) {
    base::Json document = parse(c.before);
    EXPECT_EQ(ensureClashAPI(document, c.secret), c.used) << c.name;
    EXPECT_EQ(document, parse(c.after)) << c.name << "\n" << document.dump();
  }
}

TEST(RuntimeSteps, EnsureCacheFile) {
  // Without TUN the defaults are cache.db with enabled true. User values stay, while a null
  // enabled and an empty path count as missing.
  const StepCase withoutTun[] = {
      {"created", R"({})", R"({"experimental":{"cache_file":{"enabled":true,"path":"cache.db"}}})"},
      {"user's choice kept", R"({"experimental":{"cache_file":{"enabled":false,"path":"mine.db"}}})",
       R"({"experimental":{"cache_file":{"enabled":false,"path":"mine.db"}}})"},
      {"null enabled and empty path filled", R"({"experimental":{"cache_file":{"enabled":null,"path":""}}})",
       R"({"experimental":{"cache_file":{"enabled":true,"path":"cache.db"}}})"},
  };
  runCases(withoutTun, [](base::Json& d) { ensureCacheFile(d, false); });
  // With TUN the path is always cache-tun.db, even over a user path, but an explicit enabled false
  // is still kept.
  const StepCase withTun[] = {
      {"path forced, explicit false stays", R"({"experimental":{"cache_file":{"enabled":false,"path":"mine.db"}}})",
       R"({"experimental":{"cache_file":{"enabled":false,"path":"cache-tun.db"}}})"},
      {"created", R"({})", R"({"experimental":{"cache_file":{"enabled":true,"path":"cache-tun.db"}}})"},
  };
  runCases(withTun, [](base::Json& d) { ensureCacheFile(d, true); });
}

TEST(RuntimeSteps, PickProxyOutboundTag) {
  // An outbound tagged proxy wins when it is not of type direct. Otherwise a urltest group is
  // picked before a plain node, so the second row picks auto over the earlier n. Direct, block and
  // dns never count, and outbounds that are not a list give an empty tag.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"outbounds":[{"type":"selector","tag":"main"},{"type":"urltest","tag":"auto"},{"type":"vless","tag":"proxy"}]})",
       "proxy"},
      {R"({"outbounds":[{"type":"vless","tag":"n"},{"type":"urltest","tag":"auto"},{"type":"selector","tag":"s"}]})",
       "auto"},
      {R"({"outbounds":[{"type":"direct","tag":"proxy"},{"type":"vless","tag":"n"}]})", "n"},
      {R"({"outbounds":[{"type":"direct","tag":"direct"},{"type":"block","tag":"block"},{"type":"dns","tag":"dns"}]})",
       ""},
      {R"({"outbounds":"none"})", ""},
  };
  for (const auto& [document, expected] : cases) EXPECT_EQ(pickProxyOutboundTag(parse(document)), expected) << document;
}

TEST(RuntimeSteps, EnsureHTTPClient) {
  // The client tagged tarnwick-http-client detours through the picked outbound and replaces a
  // default_http_client of "default". Remote rule sets lose download_detour while local ones keep
  // it. An existing entry with that tag is updated in place, not duplicated, and a user's own
  // default client stays. Without a usable outbound, or without a route object, the document is
  // left as it was.
  const StepCase cases[] = {
      {"detours through proxy; default replaced; remote rule sets lose their detour",
       R"({"outbounds":[{"type":"selector","tag":"proxy"},{"type":"urltest","tag":"auto"},{"type":"vless","tag":"v"}],
           "route":{"default_http_client":"default","rule_set":[{"type":"remote","tag":"r","download_detour":"direct"},
                                                                 {"type":"local","tag":"l","download_detour":"x"}]}})",
       R"({"outbounds":[{"type":"selector","tag":"proxy"},{"type":"urltest","tag":"auto"},{"type":"vless","tag":"v"}],
           "http_clients":[{"tag":"tarnwick-http-client","detour":"proxy"}],
           "route":{"default_http_client":"tarnwick-http-client","rule_set":[{"type":"remote","tag":"r"},
                                                                               {"type":"local","tag":"l","download_detour":"x"}]}})"},
      {"without proxy the first group; a named client stays; an absent rule-set list is stored as null",
       R"({"outbounds":[{"type":"vless","tag":"v"},{"type":"urltest","tag":"auto"}],
           "http_clients":[{"tag":"tarnwick-http-client","detour":"old"},{"tag":"other"}],
           "route":{"default_http_client":"other"}})",
       R"({"outbounds":[{"type":"vless","tag":"v"},{"type":"urltest","tag":"auto"}],
           "http_clients":[{"tag":"tarnwick-http-client","detour":"auto"},{"tag":"other"}],
           "route":{"default_http_client":"other","rule_set":null}})"},
      {"only direct and block: nothing changes",
       R"({"outbounds":[{"type":"direct","tag":"direct"},{"type":"block","tag":"block"}],"route":{}})",
       R"({"outbounds":[{"type":"direct","tag":"direct"},{"type":"block","tag":"block"}],"route":{}})"},
      {"no route object: nothing changes", R"({"outbounds":[{"type":"vless","tag":"v"}]})",
       R"({"outbounds":[{"type":"vless","tag":"v"}]})"},
  };
  runCases(cases, [](base::Json& d) { ensureHTTPClient(d); });
}

TEST(RuntimeSteps, StripDirectDNSDetour) {
  // Only the exact lowercase "direct" is removed, so "DIRECT" stays. A missing dns object is not
  // created, but a dns object without servers gets servers null.
  const StepCase cases[] = {
      {"direct detour removed, proxy detour kept",
       R"({"dns":{"servers":[{"tag":"a","detour":"direct"},{"tag":"b","detour":"proxy"},{"tag":"c","detour":"DIRECT"}]}})",
       R"({"dns":{"servers":[{"tag":"a"},{"tag":"b","detour":"proxy"},{"tag":"c","detour":"DIRECT"}]}})"},
      {"absent dns stays absent", R"({"log":{}})", R"({"log":{}})"},
      {"dns without servers gets null", R"({"dns":{"final":"x"}})", R"({"dns":{"final":"x","servers":null}})"},
  };
  runCases(cases, [](base::Json& d) { stripDirectDNSDetour(d); });
}

TEST(RuntimeSteps, BindDirectOutbounds) {
  // Outbounds that dial a server get bind_interface, including a host name server and direct. A
  // server that is an IPv6 literal is skipped, a user's own binding is kept, and groups, block,
  // the serverless anytls entry and non-objects are left alone. A missing or non-list outbounds
  // value is stored as null, while an empty list stays.
  const StepCase cases[] = {
      {"dialing outbounds bound; IPv6 literal, bound, groups and others left alone",
       R"({"outbounds":[{"type":"shadowsocks","tag":"v6","server":"2001:db8::1"},
                        {"type":"shadowsocks","tag":"host","server":"example.com"},
                        {"type":"vless","tag":"v4","server":"1.2.3.4"},
                        {"type":"trojan","tag":"own","server":"x","bind_interface":"eth9"},
                        {"type":"direct","tag":"direct"},
                        {"type":"selector","tag":"proxy"},{"type":"block","tag":"b"},{"type":"anytls","tag":"a"},"x"]})",
       R"({"outbounds":[{"type":"shadowsocks","tag":"v6","server":"2001:db8::1"},
                        {"type":"shadowsocks","tag":"host","server":"example.com","bind_interface":"en0"},
                        {"type":"vless","tag":"v4","server":"1.2.3.4","bind_interface":"en0"},
                        {"type":"trojan","tag":"own","server":"x","bind_interface":"eth9"},
                        {"type":"direct","tag":"direct","bind_interface":"en0"},
                        {"type":"selector","tag":"proxy"},{"type":"block","tag":"b"},{"type":"anytls","tag":"a"},"x"]})"},
      {"absent outbounds stored as null", R"({})", R"({"outbounds":null})"},
      {"outbounds of another kind stored as null", R"({"outbounds":{"type":"direct"}})", R"({"outbounds":null})"},
      {"empty outbounds stay an empty list", R"({"outbounds":[]})", R"({"outbounds":[]})"},
      {"nothing bindable leaves the list as it was", R"({"outbounds":[{"type":"selector","tag":"proxy"}]})",
       R"({"outbounds":[{"type":"selector","tag":"proxy"}]})"},
  };
  runCases(cases, [](base::Json& d) { bindDirectOutbounds(d, "en0"); });
  base::Json untouched = parse(R"({"outbounds":[{"type":"vless","tag":"v"}]})");
  // An empty interface name makes the step a no-op, even for an outbound that en0 would have
  // bound.
  bindDirectOutbounds(untouched, "");
  EXPECT_EQ(untouched, parse(R"({"outbounds":[{"type":"vless","tag":"v"}]})"));
}

// A probe that always finds `name` as the way out.
NetworkProbe probeFinding(std::string name) {
  NetworkProbe probe;
  probe.routeLocalAddress = [](const platform::IpAddress& remote, std::uint16_t) -> base::Result<platform::IpAddress> {
    if (!remote.isIpv4()) return base::fail("no IPv6 route");
    return *platform::IpAddress::parse("192.168.7.7");
  };
  // name is captured by value, so the lambda stays valid after probeFinding returns.
  probe.interfaces = [name]() -> base::Result<std::vector<platform::NetworkInterface>> {
    return std::vector<platform::NetworkInterface>{{name, true, false, {*platform::IpAddress::parse("192.168.7.7")}}};
  };
  return probe;
}

TEST(RuntimeSteps, ApplyTunMode) {
  // The inbound the step adds: IPv4 and IPv6 addresses, auto_route on, strict_route off, and a
  // route_exclude_address list of private, shared, loopback and link-local ranges plus single /32
  // hosts.
  const char* kAdded =
      R"({"type":"tun","tag":"tarnwick-tun","address":["172.19.0.1/30","fdfe:dcba:9876::1/126"],"mtu":9000,
          "auto_route":true,"strict_route":false,
          "route_exclude_address":["10.0.0.0/8","172.16.0.0/12","192.168.0.0/16","100.64.0.0/10","169.254.0.0/16",
            "127.0.0.0/8","fc00::/7","fe80::/10","223.5.5.5/32","114.114.114.114/32","8.8.8.8/32","1.1.1.1/32"]})";
  // With TUN off, every tun inbound is removed, the user's and the step's own tag alike, while
  // non-object entries stay. An inbounds list left empty, or a missing one, is stored as null.
  const StepCase off[] = {
      {"every tun inbound removed", R"({"inbounds":[{"type":"tun","tag":"mine"},{"type":"mixed","tag":"m"},
                                                     {"type":"tun","tag":"tarnwick-tun"},7]})",
       R"({"inbounds":[{"type":"mixed","tag":"m"},7]})"},
      {"only a tun inbound leaves null", R"({"inbounds":[{"type":"tun","tag":"t"}]})", R"({"inbounds":null})"},
      {"no inbounds at all gives null", R"({})", R"({"inbounds":null})"},
  };
  runCases(off, [](base::Json& d) { applyTunMode(d, false, probeFinding("eth0")); });

  // Expected result of the second on-case. The added inbound goes after the user's mixed inbound,
  // auto_detect_interface is forced true, and the vless outbound is bound to eth0 because the
  // probe finds it.
  const std::string addedOnly = std::string(R"({"inbounds":[{"type":"mixed","tag":"m"},)") + kAdded +
                                R"(],"route":{"auto_detect_interface":true},
      "outbounds":[{"type":"vless","tag":"v","server":"1.2.3.4","bind_interface":"eth0"}]})";
  // A user's own tun inbound suppresses the added one: it stays with its stack key removed, while
  // an entry tagged tarnwick-tun is dropped. route.auto_detect_interface is set true in every row,
  // and outbounds follow the binding step's rules, so a missing list becomes null and an empty one
  // stays.
  const StepCase on[] = {
      {"user's tun kept without stack, nothing added",
       R"({"inbounds":[{"type":"tun","tag":"mine","stack":"gvisor","mtu":1500},{"type":"tun","tag":"tarnwick-tun"}]})",
       R"({"inbounds":[{"type":"tun","tag":"mine","mtu":1500}],"route":{"auto_detect_interface":true},"outbounds":null})"},
      {"added tun and binding", R"({"inbounds":[{"type":"mixed","tag":"m"}],"route":{"auto_detect_interface":false},
                                   "outbounds":[{"type":"vless","tag":"v","server":"1.2.3.4"}]})",
       addedOnly.c_str()},
      {"empty outbounds stay an empty list", R"({"inbounds":[{"type":"tun","tag":"mine"}],"outbounds":[]})",
       R"({"inbounds":[{"type":"tun","tag":"mine"}],"route":{"auto_detect_interface":true},"outbounds":[]})"},
  };
  runCases(on, [](base::Json& d) { applyTunMode(d, true, probeFinding("eth0")); });

  // No interface found: no binding, the outbounds stay as written.
  base::Json document = parse(R"({"outbounds":[{"type":"vless","tag":"v"}]})");
  // The probe reports docker0 as the only interface that carries the routed address, and the step
  // does not bind to it. auto_detect_interface is still set.
  applyTunMode(document, true, probeFinding("docker0"));
  EXPECT_EQ(document["outbounds"], parse(R"([{"type":"vless","tag":"v"}])"));
  EXPECT_EQ(document["route"], parse(R"({"auto_detect_interface":true})"));
}

TEST(RuntimeSteps, DisableAAAAInjectPutsTheRejectRuleFirst) {
  // The reject rule is inserted at index 0 so that it matches before any user rule. dns and its
  // rules list are created when missing.
  const StepCase cases[] = {
      {"before the user's rules",
       R"({"dns":{"rules":[{"rule_set":"geosite-cn","server":"local"},{"domain":"x","server":"r"}]}})",
       R"({"dns":{"rules":[{"query_type":["AAAA"],"action":"reject","method":"default"},
                           {"rule_set":"geosite-cn","server":"local"},{"domain":"x","server":"r"}]}})"},
      {"dns created", R"({})", R"({"dns":{"rules":[{"query_type":["AAAA"],"action":"reject","method":"default"}]}})"},
  };
  runCases(cases, [](base::Json& d) { disableAAAAInject(d); });
}

// preferLocalRuleSets looks in the rule-set folder under the sandbox data folder, which these
// tests write to.
class LocalRuleSetsTest : public testing::SandboxedTest {};

TEST_F(LocalRuleSetsTest, OnlyNonEmptyFilesReplaceDownloads) {
  // A non-empty file for geoip-cn and an empty one for geosite-cn; only the non-empty file counts.
  testing::writeFile(dataDir() / "rule-set" / "geoip-cn.srs", "SRS\x01");
  testing::writeFile(dataDir() / "rule-set" / "geosite-cn.srs", "");
  base::Json document = parse(R"({"route":{"rule_set":[
      {"type":"remote","tag":"geoip-cn","format":"binary","url":"https://x/geoip.srs","download_detour":"proxy","update_interval":"1d"},
      {"type":"remote","tag":"geosite-cn","format":"binary","url":"https://x/geosite.srs"},
      {"type":"remote","tag":"other","url":"https://x/other.srs"}]}})");
  preferLocalRuleSets(document);
  // A matching remote entry becomes local with a path relative to the data folder: url,
  // download_detour and update_interval are dropped, while tag and format stay. An entry whose
  // file is empty, or which has no file, as with "other", stays remote and unchanged.
  EXPECT_EQ(document, parse(R"({"route":{"rule_set":[
      {"type":"local","tag":"geoip-cn","format":"binary","path":"rule-set/geoip-cn.srs"},
      {"type":"remote","tag":"geosite-cn","format":"binary","url":"https://x/geosite.srs"},
      {"type":"remote","tag":"other","url":"https://x/other.srs"}]}})"));

  // A folder in the file's place is no rule set either.
  std::filesystem::remove(dataDir() / "rule-set" / "geosite-cn.srs");
  std::filesystem::create_directories(dataDir() / "rule-set" / "geosite-cn.srs");
  base::Json folder = parse(R"({"route":{"rule_set":[{"type":"remote","tag":"geosite-cn","url":"u"}]}})");
  preferLocalRuleSets(folder);
  EXPECT_EQ(folder, parse(R"({"route":{"rule_set":[{"type":"remote","tag":"geosite-cn","url":"u"}]}})"));
}

}  // namespace
}  // namespace tarnwick::runtime
