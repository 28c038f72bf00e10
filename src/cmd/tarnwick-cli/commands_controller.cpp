/*
 * Commands that act on a running engine through its controller API. Both first read the shared
 * options into a client that starts at the local controller with no secret. proxies then prints
 * every entry that looks like a group, with its member in use and its member list. select switches
 * one group to a named member. Output is JSON on standard output, and errors go through failWith.
 */
#include <span>
#include <string>
#include <vector>

#include "base/json.h"
#include "clashapi/client.h"
#include "command.h"

// "proxies" and "select": the running engine's selector groups through its controller API.
namespace tarnwick::cli {
namespace {

struct ControllerArgs {
  // The --controller and --secret options overwrite these fields; a later option of the same kind
  // wins.
  clashapi::Client client = clashapi::newClient("");
  std::vector<std::string> positional;
};

// Reads "--secret S" and "--controller http://HOST:PORT" wherever they stand; false after
// reporting a usage error.
bool parseControllerArgs(std::string_view command, std::span<const std::string> args, ControllerArgs& parsed,
                         Streams& streams) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--secret" || arg == "--controller") {
      // An option as the last argument, with no value after it, is a usage error.
      if (i + 1 >= args.size()) {
        failWith(streams, std::string(command) + ": " + arg + " needs a value");
        return false;
      }
      (arg == "--secret" ? parsed.client.Secret : parsed.client.BaseURL) = args[++i];
    } else if (arg.starts_with("--")) {
      failWith(streams, std::string(command) + ": unknown option " + arg);
      return false;
    } else {
      // Anything not starting with "--" is positional, including "-x" and "-".
      parsed.positional.push_back(arg);
    }
  }
  return true;
}

bool isGroup(const base::Json& entry) {
  if (!entry.is_object()) return false;
  auto type = entry.find("type");
  auto all = entry.find("all");
  // Example: {"type": "URLTest", "all": [...]} is listed because it has an "all" array, while
  // {"type": "Direct"} is not.
  return (type != entry.end() && *type == "Selector") || (all != entry.end() && all->is_array());
}

int runProxies(std::span<const std::string> args, Streams& streams) {
  ControllerArgs parsed;
  if (!parseControllerArgs("proxies", args, parsed, streams)) return 1;
  if (!parsed.positional.empty()) return failWith(streams, "proxies: takes no arguments besides its options");
  auto proxies = parsed.client.Proxies();
  if (!proxies) return failWith(streams, proxies.error().text());

  base::Json groups = base::Json::array();
  // The map is sorted, so groups print in name order; a group with no member in use prints "" for
  // now.
  for (const auto& [name, entry] : *proxies) {
    if (!isGroup(entry)) continue;
    auto shown = clashapi::membersOf(entry);
    groups.push_back({{"name", name}, {"now", shown.now}, {"all", shown.all}});
  }
  streams.out << base::writeDocument(groups) << '\n';
  return 0;
}

int runSelect(std::span<const std::string> args, Streams& streams) {
  ControllerArgs parsed;
  if (!parseControllerArgs("select", args, parsed, streams)) return 1;
  // Exactly two positionals are needed, in GROUP then NODE order, and options may stand among
  // them.
  if (parsed.positional.size() != 2) return failWith(streams, "select: needs GROUP and NODE");
  if (auto selected = parsed.client.Select(parsed.positional[0], parsed.positional[1]); !selected) {
    return failWith(streams, selected.error().text());
  }
  return 0;
}

const Command kProxies{"proxies",
                       "proxies [--secret S] [--controller URL]  print the engine's groups (name, now, all) as JSON",
                       &runProxies};
const Command kSelect{"select", "select GROUP NODE [--secret S] [--controller URL]  switch GROUP to NODE in the engine",
                      &runSelect};

}  // namespace
}  // namespace tarnwick::cli
