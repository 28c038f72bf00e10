#include "command.h"

#include <algorithm>
#include <ostream>
#include <vector>

namespace tarnwick::cli {
namespace {

std::vector<CommandInfo>& registry() {
  static std::vector<CommandInfo> all;
  return all;
}

}  // namespace

Command::Command(std::string_view name, std::string_view usage, CommandFunction run) {
  auto& all = registry();
  all.push_back({name, usage, run});
  std::sort(all.begin(), all.end(), [](const CommandInfo& a, const CommandInfo& b) { return a.name < b.name; });
}

std::span<const CommandInfo> commands() { return registry(); }

int failWith(Streams& streams, std::string_view error) {
  streams.err << error << '\n';
  return 1;
}

}  // namespace tarnwick::cli
