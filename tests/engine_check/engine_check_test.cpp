// Runtime files checked the way the program checks them before a start: the stand-in
// engine's "check" as a real child process. The stand-in refuses in "outbounds" and
// "endpoints" what sing-box 1.13 refuses, so a file it passes is one the engine starts with.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/text.h"
#include "config/nodes.h"
#include "platform/process.h"
#include "runtime/runtime_config.h"
#include "seed/seed.h"
#include "sharelink/clash.h"
#include "sharelink/sharelink.h"
#include "support/realworld_clash.h"
#include "support/sandbox.h"

namespace tarnwick {
namespace {

// Root of the real-world inputs. The tests that read from it skip when the folder they need is
// missing.
const std::filesystem::path kRealWorld = TARNWICK_REALWORLD_DIR;

// Result of one check run. exitCode stays -1 when the process could not be run, and output then
// holds the error text instead of the engine's output.
struct Verdict {
  int exitCode = -1;
  std::string output;
};

class EngineCheckTest : public testing::SandboxedTest {
 protected:
  // The configuration file as the program keeps it. prepareWith overwrites it for every node.
  std::filesystem::path active() const { return dataDir() / "config.json"; }

  // The engine binary is built next to this test executable, with the platform's executable
  // suffix.
  static std::filesystem::path engine() {
    auto self = platform::currentExecutablePath();
#ifdef _WIN32
    return self->parent_path() / "fake-engine.exe";
#else
    return self->parent_path() / "fake-engine";
#endif
  }

  Verdict check(const std::filesystem::path& file) const {
    platform::ProcessSpec invocation;
    invocation.program = engine();
    // The file is given with -c and the sandbox data directory with -D.
    invocation.arguments = {"check", "-c", base::pathToUtf8(file), "-D", base::pathToUtf8(dataDir())};
    auto result = platform::runProcess(invocation, std::chrono::seconds(60));
    // A failed run returns exit code -1 with the error text. The callers' expectations of 0 or 1
    // then fail and print the reason.
    if (!result) return {-1, result.error().text()};
    return {result->exitCode, result->output};
  }

  // Checks of many files at once: each is a process start, slow on a loaded machine.
  std::vector<Verdict> checkAll(const std::vector<std::filesystem::path>& files) const {
    // The result vector is sized up front, so each worker writes only its own slot without a lock,
    // and verdicts[i] always belongs to files[i].
    std::vector<Verdict> verdicts(files.size());
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
      // Each atomic increment hands out one index to one worker. A worker stops at its first index
      // past the end. With 10 files and 6 workers that makes 16 increments: the 10 real indices
      // plus one overrun per worker.
      for (std::size_t i = next++; i < files.size(); i = next++) verdicts[i] = check(files[i]);
    };
    std::vector<std::thread> workers;
    // Always six threads. When there are fewer files, the extra threads stop on their first fetch.
    for (int i = 0; i < 6; ++i) workers.emplace_back(worker);
    for (auto& thread : workers) thread.join();
    return verdicts;
  }

  std::filesystem::path writeCrafted(std::size_t index, std::string_view document) const {
    // The index keeps file names apart. EachRuleRefusesItsCraftedFile passes the position in
    // kRefusals as the index, so crafted-N holds entry N.
    auto file = dataDir() / ("crafted-" + std::to_string(index) + ".json");
    testing::writeFile(file, document);
    return file;
  }

  // Adds one imported node to the configuration a new installation starts with and derives
  // its runtime file; gives the error text when a step before the check fails.
  std::string prepareWith(sharelink::Node node, const std::filesystem::path& runtimeFile) const {
    // The seed is rewritten on every call, so each runtime file holds the seed configuration plus
    // only this node, with no nodes left over from earlier calls.
    testing::writeFile(active(), seed::Get(seed::kConfigJson));
    std::vector<sharelink::Node> nodes{std::move(node)};
    if (auto added = config::AddNodesToConfigFile(active(), nodes); !added) return "add: " + added.error().text();
    // The derived file is written to runtimeFile, not to active(), so every node keeps its own
    // file for the parallel check.
    if (auto status = runtime::PrepareRuntimeConfig(active(), runtimeFile, 9091, false); !status) {
      return "prepare: " + status.error().text();
    }
    // An empty result means every step succeeded; callers test for empty().
    return {};
  }

  // A node paired with a label for where it came from, used only in failure messages.
  struct Imported {
    std::string source;
    sharelink::Node node;
  };

  // Every node through import, runtime derivation and the check; one failure per node that
  // the engine would refuse, naming where the node came from.
  void expectAccepted(const std::vector<Imported>& imported) const {
    std::vector<std::filesystem::path> files;
    // Preparation runs one node at a time because every call rewrites the shared active() file.
    // Only the checks run in parallel.
    for (const auto& [source, node] : imported) {
      // files.size() is read before the push, so node i goes to node-i.json and files stays
      // aligned with imported.
      files.push_back(dataDir() / "runtime" / ("node-" + std::to_string(files.size()) + ".json"));
      std::string failure = prepareWith(node, files.back());
      // An ASSERT inside this helper returns from the helper only. The first node that fails to
      // prepare therefore stops all checking.
      ASSERT_TRUE(failure.empty()) << source << " / " << node.Tag << ": " << failure;
    }
    auto verdicts = checkAll(files);
    for (std::size_t i = 0; i < imported.size(); ++i) {
      const auto& [source, node] = imported[i];
      // The message names the outbound type and gives the full outbound JSON, so a refused node
      // can be rebuilt without rerunning the import.
      EXPECT_EQ(verdicts[i].exitCode, 0) << source << " / " << node.Tag << " (" << node.Outbound.value("type", "")
                                         << "):\n"
                                         << verdicts[i].output << "outbound: " << node.Outbound.dump();
    }
  }
};

TEST_F(EngineCheckTest, GoldenRuntimeFilesPass) {
  std::vector<std::filesystem::path> files;
  // Only .json files are collected; any other files in the folder are ignored.
  for (const auto& entry : std::filesystem::directory_iterator(TARNWICK_GOLDEN_DIR)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  }
  // At least two files are required, so an empty or wrong folder cannot pass with nothing checked.
  ASSERT_GE(files.size(), 2u);
  auto verdicts = checkAll(files);
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(verdicts[i].exitCode, 0) << files[i] << "\n" << verdicts[i].output;
  }
}

// The real-world links the importer refuses, by reason, and how many of each: what the
// engine lacks (a Shadowsocks method, a Hysteria2 obfuscation) and links that are not
// complete nodes. The parser tests name each link.
const std::map<std::string, int> kRefusedLinks = {
    {"anytls: incomplete fields", 4},
    {"bad hysteria link: port \":port\" after host is not a number", 1},
    {"bad hysteria2 link: port \":123,5000-6000\" after host is not a number", 1},
    {"bad hysteria2 link: port \":443,7788-8899,10010\" after host is not a number", 1},
    {"bad hysteria2 link: port \":7000-10000,20000\" after host is not a number", 1},
    {"bad hysteria2 link: port \":8888,9999,11111\" after host is not a number", 1},
    {"bad hysteria2 link: port \":8888-9999\" after host is not a number", 1},
    {"hysteria2: incomplete fields", 5},
    {"hysteria2: obfuscation \"gecko\" not supported", 1},
    {"naive: missing username", 2},
    {"ss: method \"bf-cfb\" is not supported by sing-box", 1},
    {"tuic: invalid uuid \"uuid\"", 2},
    {"unsupported scheme (need ss/vmess/vless/trojan/hysteria(2)/tuic/anytls/wireguard/socks/http/naive/ssh or Clash "
     "line)",
     1},
    {"vmess: incomplete fields (need base64 JSON or uuid@host:port)", 2},
    {"vmess: invalid uuid \"uuid\"", 1},
    {"vmess: invalid uuid \"密码\"", 1},
};

TEST_F(EngineCheckTest, RealWorldShareLinksPassAfterImport) {
  const auto folder = kRealWorld / "links";
  // The test skips, rather than fails, when the real-world inputs are absent.
  if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << "no real-world inputs at " << folder;
  std::vector<Imported> imported;
  std::map<std::string, int> refused;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = base::pathToUtf8(entry.path().filename());
    // One file per scheme; the "all" and subscription files repeat the same links.
    if (entry.path().extension() != ".txt" || name == "all.txt" || name.starts_with("subscription-")) continue;
    auto text = base::readFile(entry.path());
    ASSERT_TRUE(text) << name;
    // Lines are trimmed and blank ones skipped, so stray spaces and trailing newlines are not
    // parsed as links.
    for (std::string_view line : base::split(*text, '\n')) {
      line = base::trimSpace(line);
      if (line.empty()) continue;
      // One line may yield several nodes. Each becomes its own entry, labelled with its file and
      // line.
      auto nodes = sharelink::Parse(line);
      if (!nodes) {
        // Refusals are counted by their exact text. Comparing the whole map below fails on a new
        // message, on a changed count, and on a listed link that is now accepted.
        ++refused[nodes.error().text()];
        continue;
      }
      for (auto& node : *nodes) imported.push_back({name + ": " + std::string(line), std::move(node)});
    }
  }
  EXPECT_EQ(refused, kRefusedLinks);
  // A lower bound on imported nodes, so that refusing nearly everything cannot pass.
  EXPECT_GE(imported.size(), 20u);
  expectAccepted(imported);
}

TEST_F(EngineCheckTest, RealWorldClashProxiesPassAfterImport) {
  const auto folder = kRealWorld / "mihomo";
  if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << "no real-world inputs at " << folder;
  std::vector<Imported> imported;
  // A full configuration and two proxy lists are parsed separately, so the same proxy may be
  // imported and checked more than once.
  for (const char* name : {"config.Alpha-05e8f13a.yaml", "proxies.Alpha.yaml", "proxies.Alpha.json"}) {
    auto text = base::readFile(folder / name);
    ASSERT_TRUE(text) << name;
    std::vector<sharelink::RefusedProxy> refusals;
    // Parsing the whole file must succeed; single proxies that cannot be imported are reported in
    // refusals instead.
    auto nodes = sharelink::ParseClashConfig(*text, refusals);
    ASSERT_TRUE(nodes) << name << ": " << nodes.error().text();
    std::map<std::string, std::string> refused;
    // Keyed by proxy name, where emplace keeps the first entry on a repeated name. The expected
    // list is turned into a map too, so its order does not matter.
    for (auto& proxy : refusals) refused.emplace(std::move(proxy.name), std::move(proxy.reason));
    EXPECT_EQ(refused, (std::map<std::string, std::string>(testing::kRefusedRealWorldClashProxies.begin(),
                                                           testing::kRefusedRealWorldClashProxies.end())))
        << name;
    for (auto& node : *nodes) imported.push_back({name, std::move(node)});
  }
  EXPECT_GE(imported.size(), 20u);
  // WireGuard nodes reach the engine as endpoints: the file holds one.
  EXPECT_TRUE(std::any_of(imported.begin(), imported.end(),
                          [](const Imported& entry) { return entry.node.Outbound.value("type", "") == "wireguard"; }));
  expectAccepted(imported);
}

// Entries the engine takes as written in its reference: the check must not refuse them.
TEST_F(EngineCheckTest, WellFormedEntriesOfEveryKindPass) {
  // One file holding every outbound type and both endpoint types. Some fields appear in both of
  // their accepted forms, such as alpn as a string and as a list, a transport host as a string and
  // as a list, and up as text beside down_mbps as a number. The route section holds content the
  // check does not look at.
  const char* document = R"({
  "outbounds": [
    {"type": "selector", "tag": "proxy", "outbounds": ["vless", "auto"], "default": "vless",
     "interrupt_exist_connections": true},
    {"type": "urltest", "tag": "auto", "outbounds": ["hy2", "tuic"], "url": "https://example.com/204",
     "interval": "3m", "tolerance": 50, "idle_timeout": "30m"},
    {"type": "direct", "tag": "direct", "bind_interface": "eth0", "domain_resolver": {"server": "local"}},
    {"type": "block", "tag": "block"},
    {"type": "vless", "tag": "vless", "server": "v.example.org", "server_port": 443,
     "uuid": "bf000d23-0752-40b4-affe-68f7707a9661", "flow": "xtls-rprx-vision", "packet_encoding": "xudp",
     "tls": {"enabled": true, "server_name": "cdn.example.org", "alpn": "h2",
             "utls": {"enabled": true, "fingerprint": "chrome"},
             "reality": {"enabled": true, "public_key": "jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0",
                         "short_id": "0123456789abcdef"}},
     "multiplex": {"enabled": true, "protocol": "smux", "max_streams": 8,
                   "brutal": {"enabled": false, "up_mbps": 10, "down_mbps": 50}},
     "detour": "direct"},
    {"type": "vmess", "tag": "vmess", "server": "m.example.org", "server_port": 8443,
     "uuid": "bf000d23-0752-40b4-affe-68f7707a9661", "security": "auto", "alter_id": 0,
     "transport": {"type": "ws", "path": "/ray", "headers": {"Host": "cdn.example.org"},
                   "max_early_data": 2048, "early_data_header_name": "Sec-WebSocket-Protocol"}},
    {"type": "trojan", "tag": "trojan", "server": "t.example.org", "server_port": 443, "password": "p@ss+w0rd",
     "tls": {"enabled": true, "insecure": true},
     "transport": {"type": "grpc", "service_name": "TunService", "permit_without_stream": true}},
    {"type": "shadowsocks", "tag": "ss", "server": "s.example.org", "server_port": 8388,
     "method": "2022-blake3-aes-128-gcm", "password": "8JOcAeolsB4dhAbmOqjHBm==",
     "plugin": "obfs-local", "plugin_opts": "obfs=http;obfs-host=example.org", "udp_over_tcp": true},
    {"type": "socks", "tag": "socks", "server": "127.0.0.1", "server_port": 1080, "version": "5",
     "udp_over_tcp": {"enabled": true, "version": 2}},
    {"type": "http", "tag": "http", "server": "h.example.org", "server_port": 3128, "username": "u",
     "password": "p", "headers": {"X-A": "b"}, "tls": {"enabled": true}},
    {"type": "hysteria", "tag": "hy", "server": "y.example.org", "server_ports": ["2080:3000"],
     "up": "100 Mbps", "down_mbps": 200, "obfs": "secret", "auth_str": "pw",
     "tls": {"enabled": true, "alpn": ["hysteria"]}},
    {"type": "hysteria2", "tag": "hy2", "server": "2.example.org", "server_port": 443,
     "obfs": {"type": "salamander", "password": "cry"}, "password": "pw",
     "tls": {"enabled": true, "server_name": "real.example.com", "insecure": true}},
    {"type": "tuic", "tag": "tuic", "server": "u.example.org", "server_port": 443,
     "uuid": "2DD61D93-75D8-4DA4-AC0E-6AECE7EAC365", "password": "hello", "congestion_control": "bbr",
     "udp_relay_mode": "quic", "zero_rtt_handshake": true, "heartbeat": "10s",
     "tls": {"enabled": true, "alpn": ["h3"], "ech": {"enabled": true}}},
    {"type": "anytls", "tag": "anytls", "server": "a.example.org", "server_port": 443, "password": "pw",
     "idle_session_timeout": "30s", "tls": {"enabled": true}},
    {"type": "shadowtls", "tag": "stls", "server": "w.example.org", "server_port": 443, "version": 3,
     "password": "pw", "tls": {"enabled": true, "server_name": "www.example.com"}},
    {"type": "ssh", "tag": "ssh", "server": "ssh.example.org", "user": "root", "password": "pw"},
    {"type": "naive", "tag": "naive", "server": "n.example.org", "server_port": 443, "username": "u",
     "password": "p", "tls": {"enabled": true, "server_name": "n.example.org", "insecure": false}},
    {"type": "vless", "tag": "vless-h2", "server": "v.example.org", "server_port": 443,
     "uuid": "bf000d23-0752-40b4-affe-68f7707a9661",
     "transport": {"type": "http", "host": ["a.example.org"], "path": "/", "method": "PUT"}},
    {"type": "vless", "tag": "vless-upgrade", "server": "v.example.org", "server_port": 80,
     "uuid": "bf000d23-0752-40b4-affe-68f7707a9661",
     "transport": {"type": "httpupgrade", "host": "a.example.org", "path": "/up"}}
  ],
  "endpoints": [
    {"type": "wireguard", "tag": "wg", "address": ["10.0.0.2/32"], "mtu": 1408,
     "private_key": "YNRyZjdeJwHy2E54pkLIUGaxlN9EZ32lXM1HEwjSz40=",
     "peers": [{"address": "162.159.192.1", "port": 2408,
                "public_key": "Z1XXLsKYkYxuiYjJIkRvtIKFepCYHTgON+GwPq7SOV4=",
                "allowed_ips": ["0.0.0.0/0", "::/0"], "reserved": [0, 0, 0]}]},
    {"type": "tailscale", "tag": "ts", "hostname": "box", "udp_timeout": "5m"}
  ],
  "route": {"anything": "here is not looked at"}
})";
  // Passes only with exit code 0; the output is printed so the refusing message can be seen.
  Verdict verdict = check(writeCrafted(0, document));
  EXPECT_EQ(verdict.exitCode, 0) << verdict.output;
}

// One crafted refusal: a label for failure messages, the file content, and text the output must
// contain. A "{file}" in the message stands for the crafted file's path and is replaced before
// matching.
struct Refusal {
  const char* rule;
  const char* document;
  const char* message;  // what the output must hold
};

// One file per thing the engine refuses, each otherwise sound.
const Refusal kRefusals[] = {
    {"unknown outbound type", R"({"outbounds": [{"type": "snell", "tag": "a", "server": "h", "server_port": 1}]})",
     "decode config at {file}: outbounds[0]: unknown outbound type: snell"},
    {"unknown endpoint type", R"({"endpoints": [{"type": "openvpn", "tag": "a"}]})",
     "endpoints[0]: unknown endpoint type: openvpn"},
    {"no type", R"({"outbounds": [{"tag": "a"}]})", "outbounds[0]: missing outbound type"},
    {"unknown transport type",
     R"({"outbounds": [{"type": "direct", "tag": "d"}, {"type": "vmess", "tag": "a", "server": "h", "server_port": 1,
        "uuid": "bf000d23-0752-40b4-affe-68f7707a9661", "transport": {"type": "kcp"}}]})",
     "outbounds[1].transport: unknown transport type: kcp"},
    {"unknown field of the type",
     R"({"outbounds": [{"type": "trojan", "tag": "a", "server": "h", "server_port": 1, "password": "p", "foo": 1}]})",
     "outbounds[0]: json: unknown field \"foo\""},
    {"field of another type",
     R"({"outbounds": [{"type": "shadowsocks", "tag": "a", "server": "h", "server_port": 1, "method": "none",
        "password": "p", "uuid": "x"}]})",
     "outbounds[0]: json: unknown field \"uuid\""},
    {"field removed from direct", R"({"outbounds": [{"type": "direct", "tag": "d", "override_port": 53}]})",
     "outbounds[0]: json: unknown field \"override_port\""},
    {"unknown TLS field",
     R"({"outbounds": [{"type": "trojan", "tag": "a", "server": "h", "server_port": 1, "password": "p",
        "tls": {"enabled": true, "fingerprint": "chrome"}}]})",
     "outbounds[0].tls: json: unknown field \"fingerprint\""},
    {"ECH field removed",
     R"({"outbounds": [{"type": "trojan", "tag": "a", "server": "h", "server_port": 1, "password": "p",
        "tls": {"enabled": true, "ech": {"enabled": true, "pq_signature_schemes_enabled": true}}}]})",
     "outbounds[0].tls.ech: json: unknown field \"pq_signature_schemes_enabled\""},
    {"field of another transport",
     R"({"outbounds": [{"type": "vless", "tag": "a", "server": "h", "server_port": 1,
        "uuid": "bf000d23-0752-40b4-affe-68f7707a9661", "transport": {"type": "ws", "host": "cdn.example.org"}}]})",
     "outbounds[0].transport: json: unknown field \"host\""},
    {"unknown multiplex field",
     R"({"outbounds": [{"type": "vless", "tag": "a", "server": "h", "server_port": 1,
        "uuid": "bf000d23-0752-40b4-affe-68f7707a9661", "multiplex": {"enabled": true, "concurrency": 8}}]})",
     "outbounds[0].multiplex: json: unknown field \"concurrency\""},
    {"unknown WireGuard peer field",
     R"({"endpoints": [{"type": "wireguard", "tag": "w", "address": "10.0.0.2/32", "private_key": "k",
        "peers": [{"server": "h", "public_key": "p", "allowed_ips": "0.0.0.0/0"}]}]})",
     "endpoints[0].peers[0]: json: unknown field \"server\""},
    {"missing server",
     R"({"outbounds": [{"type": "vless", "tag": "a", "server_port": 1, "uuid": "bf000d23-0752-40b4-affe-68f7707a9661"}]})",
     "create service: initialize outbound[0]: missing required field \"server\""},
    {"missing server port", R"({"outbounds": [{"type": "socks", "tag": "a", "server": "h"}]})",
     "initialize outbound[0]: missing required field \"server_port\""},
    {"shadowsocks without method",
     R"({"outbounds": [{"type": "shadowsocks", "tag": "a", "server": "h", "server_port": 1, "password": "p"}]})",
     "missing required field \"method\""},
    {"shadowsocks without password",
     R"({"outbounds": [{"type": "shadowsocks", "tag": "a", "server": "h", "server_port": 1, "method": "none"}]})",
     "missing required field \"password\""},
    {"vmess without uuid", R"({"outbounds": [{"type": "vmess", "tag": "a", "server": "h", "server_port": 1}]})",
     "missing required field \"uuid\""},
    {"tuic with a blank uuid",
     R"({"outbounds": [{"type": "tuic", "tag": "a", "server": "h", "server_port": 1, "uuid": "",
        "tls": {"enabled": true}}]})",
     "missing required field \"uuid\""},
    {"trojan without password", R"({"outbounds": [{"type": "trojan", "tag": "a", "server": "h", "server_port": 1}]})",
     "missing required field \"password\""},
    {"anytls without password",
     R"({"outbounds": [{"type": "anytls", "tag": "a", "server": "h", "server_port": 1, "tls": {"enabled": true}}]})",
     "missing required field \"password\""},
    {"hysteria without upload speed",
     R"({"outbounds": [{"type": "hysteria", "tag": "a", "server": "h", "server_port": 1, "down_mbps": 10,
        "tls": {"enabled": true}}]})",
     "missing required field \"up\" or \"up_mbps\""},
    {"hysteria2 without TLS", R"({"outbounds": [{"type": "hysteria2", "tag": "a", "server": "h", "server_port": 1}]})",
     "initialize outbound[0]: TLS required"},
    {"selector without members", R"({"outbounds": [{"type": "selector", "tag": "proxy", "outbounds": []}]})",
     "missing required field \"outbounds\""},
    {"WireGuard endpoint without private key",
     R"({"endpoints": [{"type": "wireguard", "tag": "w", "address": ["10.0.0.2/32"],
        "peers": [{"public_key": "p", "allowed_ips": ["0.0.0.0/0"]}]}]})",
     "initialize endpoint[0]: missing required field \"private_key\""},
    {"WireGuard peer without public key",
     R"({"endpoints": [{"type": "wireguard", "tag": "w", "address": ["10.0.0.2/32"], "private_key": "k",
        "peers": [{"address": "h", "port": 2408, "allowed_ips": ["0.0.0.0/0"]}]}]})",
     "initialize endpoint[0]: peers[0]: missing required field \"public_key\""},
    {"port above 65535",
     R"({"outbounds": [{"type": "trojan", "tag": "a", "server": "h", "server_port": 70000, "password": "p"}]})",
     "outbounds[0].server_port: json: cannot unmarshal number 70000 into Go value of type uint16"},
    {"negative port",
     R"({"outbounds": [{"type": "trojan", "tag": "a", "server": "h", "server_port": -1, "password": "p"}]})",
     "cannot unmarshal number -1 into Go value of type uint16"},
    {"port as text",
     R"({"outbounds": [{"type": "trojan", "tag": "a", "server": "h", "server_port": "443", "password": "p"}]})",
     "cannot unmarshal string into Go value of type uint16"},
    {"port zero",
     R"({"outbounds": [{"type": "trojan", "tag": "a", "server": "h", "server_port": 0, "password": "p"}]})",
     "server_port: port 0 is outside 1-65535"},
    {"WireGuard peer port above 65535",
     R"({"endpoints": [{"type": "wireguard", "tag": "w", "address": ["10.0.0.2/32"], "private_key": "k",
        "peers": [{"address": "h", "port": 99999, "public_key": "p", "allowed_ips": ["0.0.0.0/0"]}]}]})",
     "endpoints[0].peers[0].port: json: cannot unmarshal number 99999"},
    {"port range beyond 65535",
     R"({"outbounds": [{"type": "hysteria2", "tag": "a", "server": "h", "server_ports": ["70000:80000"],
        "tls": {"enabled": true}}]})",
     "server_ports: bad port range: 70000:80000"},
    {"uTLS on hysteria",
     R"({"outbounds": [{"type": "hysteria", "tag": "a", "server": "h", "server_port": 1, "up_mbps": 10,
        "down_mbps": 10, "tls": {"enabled": true, "utls": {"enabled": true, "fingerprint": "chrome"}}}]})",
     "initialize outbound[0]: unsupported usage for uTLS"},
    {"uTLS on hysteria2",
     R"({"outbounds": [{"type": "hysteria2", "tag": "a", "server": "h", "server_port": 1, "password": "p",
        "tls": {"enabled": true, "utls": {"enabled": true, "fingerprint": "chrome"}}}]})",
     "unsupported usage for uTLS"},
    {"uTLS on tuic",
     R"({"outbounds": [{"type": "tuic", "tag": "a", "server": "h", "server_port": 1,
        "uuid": "2DD61D93-75D8-4DA4-AC0E-6AECE7EAC365", "tls": {"enabled": true, "utls": {"enabled": true}}}]})",
     "unsupported usage for uTLS"},
    {"WireGuard outbound",
     R"({"outbounds": [{"type": "wireguard", "tag": "w", "server": "h", "server_port": 2408,
        "local_address": ["10.0.0.2/32"], "private_key": "k", "peer_public_key": "p"}]})",
     "outbounds[0]: WireGuard outbound is deprecated in sing-box 1.11.0 and removed in sing-box 1.13.0"},
    {"legacy DNS outbound", R"({"outbounds": [{"type": "dns", "tag": "dns-out"}]})", "removed in sing-box 1.13.0"},
    {"obfuscation type in capitals",
     R"({"outbounds": [{"type": "hysteria2", "tag": "a", "server": "h", "server_port": 1,
        "obfs": {"type": "Salamander", "password": "x"}, "tls": {"enabled": true}}]})",
     "obfs.type: unknown value \"Salamander\""},
    {"unsupported shadowsocks plugin",
     R"({"outbounds": [{"type": "shadowsocks", "tag": "a", "server": "h", "server_port": 1, "method": "none",
        "password": "p", "plugin": "shadow-tls"}]})",
     "plugin: unknown value \"shadow-tls\""},
    {"TLS option naive lacks",
     R"({"outbounds": [{"type": "naive", "tag": "a", "server": "h", "server_port": 443,
        "tls": {"enabled": true, "insecure": true}}]})",
     "tls.insecure is not supported by naive"},
    // Every entry is decoded before any is created: a decoding fault further down comes first.
    {"decoding before creating",
     R"({"outbounds": [{"type": "vmess", "tag": "a", "server": "h", "server_port": 1},
        {"type": "direct", "tag": "d", "foo": true}]})",
     "outbounds[1]: json: unknown field \"foo\""},
};

TEST_F(EngineCheckTest, EachRuleRefusesItsCraftedFile) {
  std::vector<std::filesystem::path> files;
  // Passing files.size() as the index writes entry i to crafted-i.json, so verdicts line up with
  // kRefusals.
  for (const Refusal& refusal : kRefusals) files.push_back(writeCrafted(files.size(), refusal.document));
  auto verdicts = checkAll(files);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const Refusal& refusal = kRefusals[i];
    const Verdict& verdict = verdicts[i];
    std::string expected = refusal.message;
    // Replaces 6 characters, the length of "{file}", at its first occurrence. For example, "decode
    // config at {file}: ..." becomes "decode config at <data dir>/crafted-0.json: ...".
    if (auto at = expected.find("{file}"); at != std::string::npos) expected.replace(at, 6, base::pathToUtf8(files[i]));
    // Every refusal must exit with 1 and print output that begins with the FATAL[0000] prefix. The
    // expected message only has to appear somewhere in that output.
    EXPECT_EQ(verdict.exitCode, 1) << refusal.rule << "\n" << verdict.output;
    EXPECT_TRUE(verdict.output.starts_with("FATAL[0000] ")) << refusal.rule << "\n" << verdict.output;
    EXPECT_NE(verdict.output.find(expected), std::string::npos)
        << refusal.rule << ": expected \"" << expected << "\" in\n"
        << verdict.output;
  }
}

// Only the outbounds and endpoints are held to the engine's rules.
TEST_F(EngineCheckTest, SectionsBesideOutboundsAndEndpointsAreNotLookedInto) {
  // The inbound has an unknown type and an unknown field, and the route holds an unknown key. A
  // single valid direct outbound is enough for exit code 0.
  Verdict verdict = check(writeCrafted(0, R"({"inbounds": [{"type": "nonsense", "foo": 1}], "route": {"bar": []},
    "outbounds": [{"type": "direct", "tag": "direct"}]})"));
  EXPECT_EQ(verdict.exitCode, 0) << verdict.output;
}

}  // namespace
}  // namespace tarnwick
