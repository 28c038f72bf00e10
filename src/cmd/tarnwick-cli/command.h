#pragma once

#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"

// The commands of tarnwick-cli. Each command lives in a file of its own and registers
// itself with a static `Command` object; main dispatches on the first argument.
namespace tarnwick::cli {

struct Streams {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
};

using CommandFunction = int (*)(std::span<const std::string> args, Streams& streams);

struct Command {
  Command(std::string_view name, std::string_view usage, CommandFunction run);
};

struct CommandInfo {
  std::string_view name;
  std::string_view usage;  // one line: "name ARGS  description"
  CommandFunction run;
};

std::span<const CommandInfo> commands();

// Everything left on `in`, read in large blocks.
std::string readAll(std::istream& in);

// The share links or subscription body on standard input; an error when there is nothing
// but white space.
base::Result<std::string> readLinks(Streams& streams);

// Keeps `value` to the end of the process. A command that is done with tens of thousands
// of small allocations (node trees) ends sooner when the system takes the memory back at
// exit than when the allocator frees them one by one first. Still reachable, so leak
// checkers do not count it.
template <class Value>
void keepUntilExit(Value&& value) {
  static auto* kept = new std::vector<std::remove_cvref_t<Value>>();
  kept->push_back(std::forward<Value>(value));
}

// Prints `error` alone on standard error and gives the failure status, as every command
// reports a failure.
int failWith(Streams& streams, std::string_view error);

}  // namespace tarnwick::cli
