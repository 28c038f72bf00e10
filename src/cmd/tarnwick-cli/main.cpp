#include <cstdio>
#include <string_view>

#include "update/build_info.h"

namespace {

constexpr std::string_view kUsage =
    "Usage: tarnwick-cli [--help | --version]\n"
    "\n"
    "Companion to the Tarnwick tray program.\n"
    "\n"
    "  --help     show this help\n"
    "  --version  print the program's version\n";

}  // namespace

int main(int argc, char** argv) {
  std::string_view command = argc > 1 ? argv[1] : "--help";
  if (argc <= 2 && (command == "--help" || command == "-h")) {
    std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
    return 0;
  }
  if (argc == 2 && command == "--version") {
    std::printf("tarnwick-cli %.*s\n", static_cast<int>(tarnwick::update::AppVersion.size()),
                tarnwick::update::AppVersion.data());
    return 0;
  }
  std::fprintf(stderr, "tarnwick-cli: unknown arguments\n\n%.*s", static_cast<int>(kUsage.size()), kUsage.data());
  return 2;
}
