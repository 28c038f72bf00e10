// The training run of the profile-guided yaml-cpp build (scripts/build-yaml-cpp.sh): reads
// a generated subscription of the shapes Clash providers publish through the parser's
// events, as the importer does, so that the compiler learns which paths the scanner takes.
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <cstdio>
#include <sstream>
#include <string>

namespace {

// Counts parser events so the parse has a visible result: nulls, aliases and every sequence or map
// start add one each, and scalars add one or two.
class Counter : public YAML::EventHandler {
 public:
  std::size_t values = 0;

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override { ++values; }
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override { ++values; }
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string& text) override {
    // A scalar adds one plus the parity of its length, so the total depends on content as well as
    // on how many events there are: "p12" adds 2 and "HK 0" adds 1.
    values += 1 + text.size() % 2;
  }
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {
    ++values;
  }
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {
    ++values;
  }
  void OnMapEnd() override {}
};

// Cycles through the eight codes by index, so 9 gives "JP"; callers pass only non-negative i,
// which keeps the index in range.
std::string region(int i) {
  static const char* const names[] = {"HK", "JP", "SG", "US", "TW", "KR", "DE", "GB"};
  return names[i % 8];
}

// Six proxy kinds in turn, in block and flow style, with comments, all three scalar
// quotings, anchors and a merge key, then the groups and rules that follow them.
std::string subscription(int proxies) {
  std::string text =
      "# subscription\nport: 7890\nsocks-port: 7891\nallow-lan: true\nmode: Rule\nlog-level: info\n"
      "external-controller: '127.0.0.1:9090'\ndns:\n  enable: true\n  ipv6: false\n  nameserver:\n"
      "    - 223.5.5.5\n    - https://doh.pub/dns-query\n  fallback: [8.8.8.8, 'tls://1.1.1.1:853']\n"
      "tls-defaults: &tls {tls: true, skip-cert-verify: false}\nproxies:\n";
  for (int i = 0; i < proxies; ++i) {
    // 7919 and 100000 share no factor and i stays below 100000, so each proxy gets a distinct id:
    // i = 13 gives 102947 % 100000 = 2947, and "SG 2947" is its name.
    std::string id = std::to_string(i * 7919 % 100000);
    std::string name = region(i) + " " + id;
    // Kinds 0 and 4 are flow maps, 1 pulls the anchored tls-defaults in through a merge key, 2 has
    // a single-quoted name and a trailing comment, 3 has a nested block sequence, and 5 anchors
    // its own entry.
    switch (i % 6) {
      case 0:
        // With at most 3999 proxies, i % 5000 is i itself, so the port is 10000 + i.
        text += "  - {name: \"" + name + "\", server: " + id + ".node.test, port: " + std::to_string(10000 + i % 5000) +
                ", type: ss, cipher: chacha20-ietf-poly1305, password: 'p" + id + "', udp: true}\n";
        break;
      case 1:
        text += "  - name: " + name + "\n    type: vmess\n    server: 203.0.113." + std::to_string(i % 250) +
                "\n    port: 8443\n    uuid: 9f0c3a1e-2b4d-4e6f-8a1b-" + id +
                "0000000\n    alterId: 0\n    cipher: auto\n    network: grpc\n    grpc-opts:\n"
                "      grpc-service-name: \"svc" +
                id + "\"\n    <<: *tls\n";
        break;
      case 2:
        text += "  - name: '" + name + " | relay'   # via the relay\n    type: trojan\n    server: t" + id +
                ".node.test\n    port: 443\n    password: \"" + id +
                "-secret\"\n    sni: cdn.node.test\n    udp: false\n    network: ws\n"
                "    ws-opts: {path: \"/ws?ed=2048\", headers: {Host: cdn.node.test}}\n";
        break;
      case 3:
        text += "  - name: " + name + "\n    type: hysteria2\n    server: h" + id +
                ".node.test\n    port: 443\n    password: " + id +
                "\n    up: 30 Mbps\n    down: 200 Mbps\n"
                "    alpn:\n      - h3\n";
        break;
      case 4:
        text += "  - {name: " + name + ", type: vless, server: v" + id +
                ".node.test, port: 443, uuid: 3c1f7b2a-5d6e-4f80-9a1b-2c3d4e5f6a7b, tls: true, "
                "flow: xtls-rprx-vision, servername: www.node.test, reality-opts: {public-key: abcDEF" +
                id + ", short-id: 01ab}, client-fingerprint: firefox}\n";
        break;
      default:
        text += "  - &tuic" + id + "\n    name: " + name + "\n    type: tuic\n    server: q" + id +
                ".node.test\n    port: 8443\n    uuid: 00000000-0000-4000-8000-" + id +
                "0000000\n    password: x\n    congestion-controller: bbr\n";
        break;
    }
  }
  text +=
      "proxy-groups:\n  - name: auto\n    type: url-test\n    url: http://www.gstatic.com/generate_204\n"
      "    interval: 300\n    proxies:\n";
  // The group lists proxies 0, 3, 6, … and rebuilds each name with the same region and id formula,
  // so every entry names a proxy above.
  for (int i = 0; i < proxies; i += 3) text += "      - " + region(i) + " " + std::to_string(i * 7919 % 100000) + "\n";
  text += "rules:\n";
  for (int i = 0; i < proxies; ++i) text += "  - DOMAIN-SUFFIX,site" + std::to_string(i) + ".test,auto\n";
  text += "  - MATCH,DIRECT\n";
  return text;
}

}  // namespace

int main() {
  // Generates one text of 4000 proxies, which all three rounds reuse.
  const std::string text = subscription(4000);
  std::size_t values = 0;
  // Each round gets a fresh stream, parser and counter, and only the first document is read, so
  // the sum is three times one round's count.
  for (int round = 0; round < 3; ++round) {
    std::istringstream input(text);
    YAML::Parser parser(input);
    Counter counter;
    parser.HandleNextDocument(counter);
    values += counter.values;
  }
  std::printf("training: %zu values\n", values);
  // Exits 1 when no event was counted at all.
  return values == 0 ? 1 : 0;
}
