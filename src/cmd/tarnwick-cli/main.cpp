#include <iostream>
#include <string>
#include <vector>

#include "command.h"
#include "platform/heap.h"
#include "platform/standard_streams.h"
#include "update/build_info.h"

namespace {

void printUsage(std::ostream& out) {
  out << "Usage: tarnwick-cli COMMAND [ARGS]\n"
         "\n"
         "Companion to the Tarnwick tray program.\n"
         "\n"
         "  --help     show this help\n"
         "  --version  print the program's version\n";
  for (const auto& command : tarnwick::cli::commands()) out << "  " << command.usage << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  // Documents and YAML are written byte for byte, with the line ends they were given.
  tarnwick::platform::useBinaryStandardStreams();
  // A run builds its trees once and exits: a heap grown in large steps of huge pages saves
  // most of the page faults that touching fresh memory otherwise costs.
  tarnwick::platform::prepareHeapForBulkWork(64 * 1024 * 1024);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    printUsage(std::cout);
    return args.empty() ? 2 : 0;
  }
  if (args[0] == "--version") {
    std::cout << "tarnwick-cli " << tarnwick::update::AppVersion << '\n';
    return 0;
  }
  for (const auto& command : tarnwick::cli::commands()) {
    if (command.name != args[0]) continue;
    tarnwick::cli::Streams streams{std::cin, std::cout, std::cerr};
    std::vector<std::string> rest(args.begin() + 1, args.end());
    return command.run(rest, streams);
  }
  std::cerr << "tarnwick-cli: unknown command \"" << args[0] << "\"\n\n";
  printUsage(std::cerr);
  return 2;
}
