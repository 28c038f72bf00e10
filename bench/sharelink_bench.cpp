// Share-link parsing throughput: a mixed clipboard of 100,000 links over all fourteen schemes.
#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/format.h"
#include "sharelink/sharelink.h"

namespace {

using tarnwick::base::format;

// 100,000 links over 14 schemes: schemes 0 and 1 get 7,143 links each, the other twelve 7,142.
constexpr int kLinkCount = 100000;

// A UUID that differs per link: the last group holds `i` with leading zeros.
std::string uuidFor(int i) {
  std::string digits = std::to_string(i);
  // Pads to 12 digits. For example, i = 42 gives ten zeros and then "42", so the last group is
  // "000000000042".
  return "b831381d-6324-4d53-ad4f-" + std::string(12 - digits.size(), '0') + digits;
}

// Link `i` of scheme `scheme`; host, port and name vary so that no two lines are the same.
std::string makeLink(int scheme, int i) {
  std::string host = format("node%d.example.com", i);
  // The port stays in 10000..59999. For example, i = 73456 gives 10000 + 23456 = 33456.
  int port = 10000 + i % 50000;
  switch (scheme) {
    case 0:
      // The userinfo is unpadded Base64url of "method:password". "%%" prints a literal "%", so the
      // name reads "SS%20<i>", a percent-encoded space.
      return format("ss://%s@%s:%d#SS%%20%d", tarnwick::base::encodeBase64UrlUnpadded(format("aes-256-gcm:pw%d", i)),
                    host, port, i);
    case 1: {
      std::string json = format(R"({"v":"2","ps":"VM %d","add":"%s","port":"%d","id":"%s","aid":"0",)"
                                R"("net":"ws","host":"cdn.example.com","path":"/ray?ed=2048","tls":"tls"})",
                                i, host, port, uuidFor(i));
      return "vmess://" + tarnwick::base::encodeBase64(json);
    }
    case 2:
      return format(
          "vless://%s@%s:%d?security=reality&pbk=PUBKEY%d&sid=ab&sni=www.apple.com"
          "&fp=chrome&flow=xtls-rprx-vision&type=tcp#VL-%d",
          uuidFor(i), host, port, i, i);
    case 3: return format("trojan://secret%d@%s:%d?sni=t.example.com&type=grpc&serviceName=gs#TR-%d", i, host, port, i);
    case 4:
      return format("hysteria://%s:%d?auth=a%d&peer=p.example.com&insecure=1&alpn=hysteria&upmbps=50#HY-%d", host, port,
                    i, i);
    case 5:
      // No port after the host; a port range is given with mport instead.
      return format("hysteria2://pw%d@%s/?mport=20000-30000&obfs-password=gawr&sni=real.example.com#HY2-%d", i, host,
                    i);
    case 6:
      return format(
          "tuic://%s:pw@%s:%d?congestion_control=bbr&udp_relay_mode=native&alpn=h3"
          "&sni=s.example.com#TU-%d",
          uuidFor(i), host, port, i);
    case 7: return format("anytls://pw%d@%s:%d/?sni=real.example.com&insecure=1#AT-%d", i, host, port, i);
    case 8:
      // "%%3D" yields "%3D", a percent-encoded "=", inside the userinfo.
      return format("wireguard://cHJpdmF0ZQ%%3D@%s:%d?publickey=PUB%d&reserved=1,2,3&mtu=1280#WG-%d", host, port, i, i);
    case 9: return format("socks5://user%d:pw@%s:%d#SO-%d", i, host, port, i);
    case 10: return format("http://user%d:pw@%s:%d#HT-%d", i, host, port, i);
    case 11:
      // A second ss form: the method and password are in plain text, not Base64, and the plugin
      // options are percent-encoded.
      return format(
          "ss://chacha20-ietf-poly1305:pw%d@%s:%d/?plugin=obfs-local%%3Bobfs%%3Dhttp%%3Bobfs-host%%3Dbing.com#SP-%d", i,
          host, port, i);
    case 12: return format("naive+https://user%d:pw@%s:%d#NA-%d", i, host, port, i);
    // Scheme 13 (ssh) lands here, as does any larger number.
    default: return format("ssh://admin%d:pw@%s:%d?key=KEY#SH-%d", i, host, port, i);
  }
}

std::string mixedClipboard() {
  std::string text;
  for (int i = 0; i < kLinkCount; ++i) {
    // Schemes cycle line by line, so every run of 14 consecutive lines covers all schemes.
    text += makeLink(i % 14, i);
    text += '\n';
  }
  return text;
}

// Only Parse is timed. Freeing the returned nodes is the caller's business, so the clock
// stops while they are destroyed.
template <class Nodes>
void destroyUntimed(benchmark::State& state, Nodes& nodes) {
  state.PauseTiming();
  { Nodes discarded = std::move(nodes); }
  state.ResumeTiming();
}

void BM_ParseMixedLinks(benchmark::State& state) {
  // Built once, outside the loop, so only parsing is timed.
  const std::string text = mixedClipboard();
  for (auto _ : state) {
    auto nodes = tarnwick::sharelink::Parse(text);
    // Passes only when each line yields exactly one node.
    if (!nodes || nodes->size() != kLinkCount) {
      state.SkipWithError("not every link parsed");
      break;
    }
    benchmark::DoNotOptimize(nodes);
    destroyUntimed(state, nodes);
  }
  // Items per second comes from iterations times 100,000 links.
  state.SetItemsProcessed(state.iterations() * kLinkCount);
}
BENCHMARK(BM_ParseMixedLinks)->Unit(benchmark::kMillisecond);

// One scheme at a time, to see which parser a slowdown comes from.
void BM_ParseOneScheme(benchmark::State& state) {
  constexpr int kPerScheme = 2000;
  std::string text;
  // `state.range(0)` picks the scheme, so each run parses 2,000 links of a single makeLink case.
  for (int i = 0; i < kPerScheme; ++i) text += makeLink(static_cast<int>(state.range(0)), i) + "\n";
  for (auto _ : state) {
    auto nodes = tarnwick::sharelink::Parse(text);
    if (!nodes || nodes->size() != kPerScheme) {
      state.SkipWithError("not every link parsed");
      break;
    }
    benchmark::DoNotOptimize(nodes);
    destroyUntimed(state, nodes);
  }
  state.SetItemsProcessed(state.iterations() * kPerScheme);
}
// DenseRange registers 14 runs, arguments 0 through 13, one per makeLink case.
BENCHMARK(BM_ParseOneScheme)->DenseRange(0, 13)->Unit(benchmark::kMicrosecond);

}  // namespace
