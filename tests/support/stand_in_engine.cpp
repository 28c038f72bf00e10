#include "support/stand_in_engine.h"

#include <regex>
#include <vector>

#include "support/sandbox.h"

namespace tarnwick::testing {

base::Json runtimeWithController(const std::string& secret) {
  // Port 0 lets the system choose, which is why controllerPort reads the real port from the
  // engine's log.
  return {{"experimental", {{"clash_api", {{"external_controller", "127.0.0.1:0"}, {"secret", secret}}}}},
          {"outbounds",
           {{{"type", "selector"}, {"tag", "proxy"}, {"outbounds", {"hk", "jp"}}, {"default", "hk"}},
            {{"type", "shadowsocks"},
             {"tag", "hk"},
             {"server", "hk.example"},
             {"server_port", 8388},
             {"method", "aes-128-gcm"},
             {"password", "p"}},
            {{"type", "trojan"}, {"tag", "jp"}, {"server", "jp.example"}, {"server_port", 443}, {"password", "p"}}}}};
}

std::unique_ptr<ChildProcess> startStandInEngine(const std::string& program, const base::Json& runtime,
                                                 const std::filesystem::path& folder) {
  auto configuration = folder / "config.runtime.json";
  // Written before the engine starts, since the engine reads it from the -c argument.
  writeFile(configuration, base::writeDocument(runtime));
  return std::make_unique<ChildProcess>(
      std::vector<std::string>{program, "run", "-c", configuration.string(), "-D", folder.string()},
      folder / "engine.log");
}

std::optional<int> controllerPort(const ChildProcess& engine, std::chrono::milliseconds deadline) {
  const std::regex listening("controller listening at 127\\.0\\.0\\.1:([0-9]+)");
  std::optional<int> port;
  waitFor(
      [&] {
        std::smatch match;
        auto log = engine.output();
        // The whole output is searched again on each poll, and the first matching line wins.
        if (!std::regex_search(log, match, listening)) return false;
        port = std::stoi(match[1].str());
        return true;
      },
      deadline);
  // Stays empty when the deadline passed without a match.
  return port;
}

}  // namespace tarnwick::testing
