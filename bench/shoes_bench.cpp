// The shoes runtime file for large configurations: the whole preparation (read, parse,
// translate, write YAML, write the file) with every node in the main selector.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "base/json.h"
#include "platform/environment.h"
#include "shoes/runtime_internal.h"

namespace {

using tarnwick::base::Json;

#ifdef _WIN32
// The home variable that is redirected into the sandbox and restored afterwards depends on the
// platform.
constexpr const char* kHomeVariable = "USERPROFILE";
#else
constexpr const char* kHomeVariable = "HOME";
#endif

// A mix of the translatable node types, plus some that shoes is not offered.
Json node(int index) {
  std::string tag = "node-" + std::to_string(index);
  std::string server = "s" + std::to_string(index) + ".example.com";
  // `index % 5` cycles vless with reality, vmess over ws, trojan, shadowsocks and hysteria2.
  switch (index % 5) {
    case 0:
      return Json{{"type", "vless"},
                  {"tag", tag},
                  {"server", server},
                  {"server_port", 443},
                  {"uuid", "b831381d-6324-4d53-ad4f-8cda48b30811"},
                  {"flow", "xtls-rprx-vision"},
                  {"tls",
                   {{"enabled", true},
                    {"server_name", server},
                    {"reality", {{"enabled", true}, {"public_key", "pk"}, {"short_id", "0123abcd"}}}}}};
    case 1:
      return Json{{"type", "vmess"},
                  {"tag", tag},
                  {"server", server},
                  {"server_port", 443},
                  {"uuid", "b831381d-6324-4d53-ad4f-8cda48b30811"},
                  {"security", "auto"},
                  {"transport", {{"type", "ws"}, {"path", "/ws"}, {"headers", {{"Host", server}}}}},
                  {"tls", {{"enabled", true}}}};
    case 2: return Json{{"type", "trojan"}, {"tag", tag}, {"server", server}, {"server_port", 443}, {"password", "pw"}};
    case 3:
      return Json{{"type", "shadowsocks"},
                  {"tag", tag},
                  {"server", "2001:db8::" + std::to_string(index % 9999)},
                  {"server_port", 8388},
                  {"method", "aes-256-gcm"},
                  {"password", "secret"}};
    default:
      return Json{{"type", "hysteria2"}, {"tag", tag}, {"server", server}, {"server_port", 443}, {"password", "pw"}};
  }
}

std::string configuration(int nodes) {
  // "direct" is the first member, followed by node-0 up to node-(nodes-1).
  Json members = Json::array({"direct"});
  Json outbounds = Json::array();
  outbounds.push_back(nullptr);  // the selector, filled below
  for (int i = 0; i < nodes; ++i) {
    members.push_back("node-" + std::to_string(i));
    outbounds.push_back(node(i));
  }
  // The placeholder is replaced by the selector "proxy", whose default is node-1.
  outbounds[0] = Json{{"type", "selector"}, {"tag", "proxy"}, {"outbounds", members}, {"default", "node-1"}};
  outbounds.push_back(Json{{"type", "direct"}, {"tag", "direct"}});
  Json route = {
      {"rules", Json::array({Json{{"action", "sniff"}}, Json{{"domain_suffix", {"ads.example"}}, {"action", "reject"}},
                             Json{{"ip_cidr", {"8.8.8.8/32"}}, {"outbound", "node-0"}}})}};
  return tarnwick::base::writeDocument(Json{{"outbounds", outbounds}, {"route", route}});
}

void prepareRuntimeShoes(benchmark::State& state) {
  // A random temporary root holds a ".tarnwick" folder. The home variable points at the root for
  // the whole run, so the data folder resolves inside it.
  auto root =
      std::filesystem::temp_directory_path() / ("tarnwick-bench-shoes-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(root / ".tarnwick");
  // Restored at the end only if it had a value before.
  auto savedHome = tarnwick::platform::environmentVariable(kHomeVariable);
  tarnwick::platform::setEnvironmentVariable(kHomeVariable, root.string());

  auto active = root / ".tarnwick" / "config.json";
  // The temporary stream writes and closes at the end of the statement, before any timing, and the
  // file is not rewritten between iterations.
  std::ofstream(active, std::ios::binary) << configuration(static_cast<int>(state.range(0)));
  auto runtime = root / ".tarnwick" / "runtime" / "config.runtime.shoes.yaml";
  for (auto _ : state) {
    // Every iteration repeats the whole preparation on the same input and writes the same runtime
    // path again.
    auto prepared = tarnwick::shoes::PrepareRuntimeShoesConfig(active, runtime, "", 9090, 7890, "secret");
    if (!prepared) state.SkipWithError(prepared.error().text().c_str());
  }
  // Reports the size of the last YAML file written.
  state.counters["yaml_bytes"] = static_cast<double>(std::filesystem::file_size(runtime));

  if (savedHome) tarnwick::platform::setEnvironmentVariable(kHomeVariable, *savedHome);
  std::filesystem::remove_all(root);
}
BENCHMARK(prepareRuntimeShoes)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond);

// The translation alone, from a document already in memory.
void buildShoesRuntimeYaml(benchmark::State& state) {
  // Parsed once outside the loop, so only the translation to YAML is timed.
  Json document = Json::parse(configuration(static_cast<int>(state.range(0))));
  // The data folder is left empty in these settings.
  tarnwick::shoes::ShoesRuntimeSettings settings{.secret = "secret", .groupKey = "type", .dataDir = {}};
  for (auto _ : state) {
    auto yaml = tarnwick::shoes::buildShoesRuntimeYaml(document, settings);
    benchmark::DoNotOptimize(yaml);
  }
}
// Same two sizes as the full preparation, so the two figures can be compared.
BENCHMARK(buildShoesRuntimeYaml)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond);

}  // namespace
