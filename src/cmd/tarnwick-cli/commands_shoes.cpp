/*
 * Renders the shoes runtime YAML for a sing-box configuration. It passes the engine's fixed
 * controller and mixed-proxy ports, an optional shoes configuration file and an optional secret.
 * The result is written to --out or printed to standard output unchanged.
 */
#include <optional>
#include <ostream>
#include <span>
#include <string>

#include "base/files.h"
#include "command.h"
#include "shoes/runtime.h"
#include "engines/engines.h"

namespace tarnwick::cli {
namespace {

struct RuntimeShoesArgs {
  std::string config;
  std::string shoesConfig;
  std::string secret;
  std::optional<std::string> out;
};

std::optional<RuntimeShoesArgs> parseArgs(std::span<const std::string> args, Streams& streams) {
  RuntimeShoesArgs parsed;
  bool haveConfig = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // target points at the field the next argument fills; null marks a bare or unknown argument.
    std::string* target = arg == "--shoes-config" ? &parsed.shoesConfig : arg == "--secret" ? &parsed.secret : nullptr;
    if (arg == "--out") {
      // A repeated --out replaces the earlier path. If the value is missing, the function fails
      // below anyway.
      parsed.out.emplace();
      target = &*parsed.out;
    }
    if (target != nullptr) {
      if (i + 1 >= args.size()) {
        failWith(streams, "runtime-shoes: " + arg + " needs a value");
        return std::nullopt;
      }
      *target = args[++i];
    } else if (!haveConfig && !arg.starts_with("--")) {
      parsed.config = arg;
      haveConfig = true;
    } else {
      failWith(streams, "runtime-shoes: unexpected argument \"" + arg + "\"");
      return std::nullopt;
    }
  }
  if (!haveConfig) {
    failWith(streams, "usage: tarnwick-cli runtime-shoes CONFIG [--shoes-config FILE] [--secret S] [--out PATH]");
    return std::nullopt;
  }
  return parsed;
}

int runRuntimeShoes(std::span<const std::string> args, Streams& streams) {
  auto parsed = parseArgs(args, streams);
  if (!parsed) return 1;
  auto config = base::pathFromUtf8(parsed->config);
  // The ports are the engine's constants and cannot be changed by options.
  const std::int64_t controllerPort = engines::kControllerPort;
  const std::int64_t mixedPort = engines::kMixedProxyPort;
  if (parsed->out) {
    auto written = shoes::PrepareRuntimeShoesConfig(config, base::pathFromUtf8(*parsed->out), parsed->shoesConfig,
                                                     controllerPort, mixedPort, parsed->secret);
    if (!written) return failWith(streams, written.error().text());
    return 0;
  }
  auto content =
      shoes::RenderRuntimeShoesConfig(config, parsed->shoesConfig, controllerPort, mixedPort, parsed->secret);
  if (!content) return failWith(streams, content.error().text());
  // No newline is added, unlike the JSON commands, so the YAML reaches the stream exactly as
  // rendered.
  streams.out << *content;
  return 0;
}

const Command kRuntimeShoes{"runtime-shoes",
                            "runtime-shoes CONFIG [--shoes-config FILE] [--secret S] [--out PATH]  "
                            "the shoes runtime YAML for a sing-box configuration",
                            &runRuntimeShoes};

}  // namespace
}  // namespace tarnwick::cli
