// Node editing and runtime preparation on configurations with 10,000 and 50,000 nodes in
// the main selector. Targets: each operation within 150 ms at 10,000 nodes, and the
// 50,000 figure within six times the 10,000 figure (linear growth).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "config/nodes.h"
#include "runtime/runtime_config.h"
#include "platform/environment.h"
#include "platform/file_system.h"

namespace {

using namespace tarnwick;

// Builds one vless outbound whose server and uuid come from `index`, so nodes differ. For example,
// index 7 gives server "edge7.example.net" and a uuid ending "100000000007".
base::Json vlessNode(const std::string& tag, int index) {
  return {{"type", "vless"},
          {"tag", tag},
          {"server", "edge" + std::to_string(index) + ".example.net"},
          {"server_port", 443},
          {"uuid", "1b0c7e52-8a4f-4c1e-9a37-" + std::to_string(100000000000 + index)},
          {"flow", "xtls-rprx-vision"},
          {"tls",
           {{"enabled", true},
            {"server_name", "cdn.example.net"},
            {"utls", {{"enabled", true}, {"fingerprint", "chrome"}}}}}};
}

// The seeded layout with `count` nodes in the main selector.
std::string configText(int count) {
  base::Json outbounds = base::Json::array();
  base::Json members = base::Json::array();
  // Slot 0 is held by a null so that the selector ends up first in the list. It is filled in once
  // every member tag is known.
  outbounds.push_back(nullptr);
  for (int i = 0; i < count; ++i) {
    std::string tag = "node-" + std::to_string(i);
    outbounds.push_back(vlessNode(tag, i));
    members.push_back(tag);
  }
  // The selector lists `count` node tags plus "direct", so it has count + 1 members.
  members.push_back("direct");
  outbounds[0] = {{"type", "selector"}, {"tag", "proxy"}, {"outbounds", members}, {"default", "node-0"}};
  // The direct outbound comes after all nodes and is what the selector's "direct" member names.
  outbounds.push_back({{"type", "direct"}, {"tag", "direct"}});
  // A mixed inbound and a route whose final outbound is the selector "proxy" complete the seeded
  // layout.
  base::Json document = {
      {"outbounds", outbounds},
      {"inbounds", base::Json::array({{{"type", "mixed"}, {"tag", "mixed-in"}, {"listen", "127.0.0.1"},
                                       {"listen_port", 7890}}})},
      {"route", {{"final", "proxy"}, {"auto_detect_interface", true}}},
  };
  return base::writeDocument(document);
}

// Temporary folder with a random suffix. Building it also redirects HOME and USERPROFILE for the
// whole benchmark process, and destroying it removes the folder with everything in it.
struct Workspace {
  std::filesystem::path folder;
  Workspace() {
    folder = std::filesystem::temp_directory_path() / ("tarnwick-config-bench-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(folder / "home");
    // Keep the data folder away from the real home.
    platform::setEnvironmentVariable("HOME", base::pathToUtf8(folder / "home"));
    // Both variables are set on every platform.
    platform::setEnvironmentVariable("USERPROFILE", base::pathToUtf8(folder / "home"));
  }
  ~Workspace() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  // One file per node count, so the 10,000 and 50,000 runs never share a file.
  std::filesystem::path file(int count) const { return folder / ("config-" + std::to_string(count) + ".json"); }
};

// Function-local static, so the folder is made and the home variables change only when the first
// benchmark asks for it. The folder is removed at program exit.
Workspace& workspace() {
  static Workspace instance;
  return instance;
}

// The write result is ignored; the only failure signal is each benchmark's check on the operation
// it times.
void resetFile(const std::filesystem::path& path, const std::string& text) {
  (void)platform::writeFile(path, text, base::kFileMode);
}

// Each iteration restores the file to `count` nodes and then adds 10,000 more, tagged new-0 to
// new-9999. Their indexes start at `count`, so their servers differ from the existing ones.
void BM_AddNodesToActiveConfig(benchmark::State& state) {
  int count = static_cast<int>(state.range(0));
  auto path = workspace().file(count);
  std::string text = configText(count);
  std::vector<sharelink::Node> nodes;
  for (auto _ : state) {
    state.PauseTiming();
    resetFile(path, text);
    // The caller's nodes are made and dropped outside the measured part.
    nodes.clear();
    nodes.reserve(10000);
    for (int i = 0; i < 10000; ++i) {
      std::string tag = "new-" + std::to_string(i);
      nodes.push_back({tag, vlessNode(tag, count + i)});
    }
    state.ResumeTiming();
    // Passes only when exactly one tag comes back per added node.
    auto tags = config::AddNodesToConfigFile(path, nodes);
    if (!tags || tags->size() != 10000) state.SkipWithError("add failed");
  }
}

void BM_RemoveNodesFromConfig(benchmark::State& state) {
  int count = static_cast<int>(state.range(0));
  auto path = workspace().file(count);
  std::string text = configText(count);
  std::vector<std::string> tags;
  // The stride is count / 10000. At 10,000 it is 1, giving node-0 to node-9999 (every node). At
  // 50,000 it is 5, giving node-0, node-5, and so on up to node-49995.
  for (int i = 0; i < 10000; ++i) tags.push_back("node-" + std::to_string(i * (count / 10000)));
  for (auto _ : state) {
    state.PauseTiming();
    // Removing changes the file, so it is restored outside the timed part before every run.
    resetFile(path, text);
    state.ResumeTiming();
    auto removed = config::RemoveNodesFromConfigFile(path, tags);
    if (!removed || *removed != 10000) state.SkipWithError("remove failed");
  }
}

void BM_PrepareRuntimeConfig(benchmark::State& state) {
  int count = static_cast<int>(state.range(0));
  auto path = workspace().file(count);
  // Written once, outside the loop; each iteration writes the runtime file to the same path again.
  resetFile(path, configText(count));
  auto runtime = workspace().folder / "runtime" / "config.runtime.json";
  for (auto _ : state) {
    auto status = runtime::PrepareRuntimeConfig(path, runtime, 9091, false);
    if (!status) state.SkipWithError("prepare failed");
  }
}

void BM_ListSwitchableNodes(benchmark::State& state) {
  int count = static_cast<int>(state.range(0));
  auto path = workspace().file(count);
  resetFile(path, configText(count));
  for (auto _ : state) {
    // Passes only with exactly `count` entries, which is one fewer than the selector's members,
    // since those include "direct".
    auto menu = config::ListSwitchableNodes(path);
    if (!menu || menu->nodes.size() != static_cast<std::size_t>(count)) state.SkipWithError("list failed");
  }
}

// All four run five iterations at 10,000 and at 50,000 nodes.
BENCHMARK(BM_AddNodesToActiveConfig)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RemoveNodesFromConfig)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PrepareRuntimeConfig)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ListSwitchableNodes)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
