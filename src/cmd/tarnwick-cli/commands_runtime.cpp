/*
 * Builds the sing-box runtime configuration for one configuration file, the way a start builds it.
 * With --out, it writes the result to that path through PrepareRuntimeConfig and prints nothing.
 * Without --out, it builds the document with the system network probe and prints it as JSON.
 */
#include <optional>
#include <span>
#include <string>

#include "base/files.h"
#include "base/json.h"
#include "base/text.h"
#include "command.h"
#include "runtime/runtime_config.h"

// The sing-box runtime configuration, derived as a start derives it.
namespace tarnwick::cli {
namespace {

// port stays 0 when --port is absent; an empty out means the document is printed.
struct RuntimeArgs {
  std::string config;
  std::int64_t port = 0;
  bool tun = false;
  std::optional<std::string> out;
};

std::optional<RuntimeArgs> parseRuntimeArgs(std::span<const std::string> args, Streams& streams) {
  RuntimeArgs parsed;
  bool haveConfig = false;
  // Options may stand anywhere. The first bare argument is the configuration, and a second bare
  // one is rejected.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--tun") {
      parsed.tun = true;
    } else if (arg == "--port" || arg == "--out") {
      if (i + 1 >= args.size()) {
        failWith(streams, "runtime: " + arg + " needs a value");
        return std::nullopt;
      }
      const std::string& value = args[++i];
      if (arg == "--out") {
        parsed.out = value;
        continue;
      }
      // Only whole-number syntax is checked here, with no range, so "-1" passes as -1; a repeated
      // --port keeps the last value.
      auto port = base::parseInt64(value);
      if (!port) {
        failWith(streams, "runtime: --port needs a whole number, not \"" + value + "\"");
        return std::nullopt;
      }
      parsed.port = *port;
    } else if (!haveConfig && !arg.starts_with("--")) {
      parsed.config = arg;
      haveConfig = true;
    } else {
      failWith(streams, "runtime: unexpected argument \"" + arg + "\"");
      return std::nullopt;
    }
  }
  if (!haveConfig) {
    failWith(streams, "usage: tarnwick-cli runtime CONFIG [--port N] [--tun] [--out PATH]");
    return std::nullopt;
  }
  return parsed;
}

int runRuntime(std::span<const std::string> args, Streams& streams) {
  auto parsed = parseRuntimeArgs(args, streams);
  if (!parsed) return 1;
  auto config = base::pathFromUtf8(parsed->config);
  // The write path gets no network probe from here; only the printing path passes
  // NetworkProbe::system().
  if (parsed->out) {
    auto written = runtime::PrepareRuntimeConfig(config, base::pathFromUtf8(*parsed->out), parsed->port, parsed->tun);
    if (!written) return failWith(streams, written.error().text());
    return 0;
  }
  auto document = runtime::BuildRuntimeConfig(config, parsed->port, parsed->tun, runtime::NetworkProbe::system());
  if (!document) return failWith(streams, document.error().text());
  streams.out << base::writeDocument(*document) << '\n';
  return 0;
}

const Command kRuntime{"runtime",
                       "runtime CONFIG [--port N] [--tun] [--out PATH]  the sing-box runtime configuration for CONFIG",
                       &runRuntime};

}  // namespace
}  // namespace tarnwick::cli
