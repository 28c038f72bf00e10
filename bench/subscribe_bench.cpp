// Decoding speed of the two large subscription forms: a Base64 list of 10,000 links
// (target: at most 40 ms) and a Clash configuration of 10,000 proxies (at most 300 ms).
#include <benchmark/benchmark.h>

#include <string>

#include "base/base64.h"
#include "generated_links.h"
#include "sharelink/clash.h"
#include "subscribe/subscribe.h"

namespace {

constexpr int kCount = 10000;

std::string clashConfig() {
  std::string yaml = "mixed-port: 7890\nallow-lan: false\nmode: rule\nproxies:\n";
  for (int i = 0; i < kCount; ++i) {
    std::string n = std::to_string(i);
    switch (i % 4) {
      case 0:
        yaml += "  - name: \"vmess-" + n + "\"\n    type: vmess\n    server: v" + n +
                ".example.com\n    port: 443\n    uuid: 01234567-89ab-cdef-0123-456789abcdef\n    alterId: 0\n"
                "    cipher: auto\n    tls: true\n    network: ws\n    ws-opts:\n      path: /ray\n"
                "      headers:\n        Host: cdn.example.com\n";
        break;
      case 1:
        yaml += "  - {name: ss-" + n + ", type: ss, server: s" + n +
                ".example.com, port: 8388, cipher: aes-256-gcm, password: \"pw-" + n + "\", udp: true}\n";
        break;
      case 2:
        yaml += "  - name: vless-" + n + "\n    type: vless\n    server: r" + n +
                ".example.com\n    port: 443\n    uuid: 01234567-89ab-cdef-0123-456789abcdef\n    network: tcp\n"
                "    tls: true\n    flow: xtls-rprx-vision\n    servername: www.example.com\n"
                "    client-fingerprint: chrome\n    reality-opts:\n      public-key: KEY\n      short-id: 0a1b\n";
        break;
      default:
        yaml += "  - name: trojan-" + n + "\n    type: trojan\n    server: t" + n +
                ".example.com\n    port: 443\n    password: secret\n    sni: t.example.com\n"
                "    skip-cert-verify: false\n";
        break;
    }
  }
  return yaml;
}

void BM_ParseBodyBase64(benchmark::State& state) {
  const std::string body = tarnwick::base::encodeBase64(tarnwick::bench::linkList(kCount));
  for (auto _ : state) {
    auto nodes = tarnwick::subscribe::ParseBody(body);
    if (!nodes || nodes->size() != kCount) {
      state.SkipWithError("the body did not give every node");
      break;
    }
    benchmark::DoNotOptimize(nodes);
    // Only ParseBody is timed, as in sharelink_bench: freeing the nodes is the caller's
    // business, so the clock stops while they are destroyed.
    state.PauseTiming();
    { auto discarded = std::move(nodes); }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ParseBodyBase64)->Unit(benchmark::kMillisecond);

void BM_ParseClashConfig(benchmark::State& state) {
  const std::string yaml = clashConfig();
  for (auto _ : state) {
    auto nodes = tarnwick::sharelink::ParseClashConfig(yaml);
    if (!nodes || nodes->size() != kCount) {
      state.SkipWithError("the configuration did not give every node");
      break;
    }
    benchmark::DoNotOptimize(nodes);
    // Only ParseClashConfig is timed: freeing the nodes is the caller's business.
    state.PauseTiming();
    { auto discarded = std::move(nodes); }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * yaml.size()));
}
BENCHMARK(BM_ParseClashConfig)->Unit(benchmark::kMillisecond);

}  // namespace
