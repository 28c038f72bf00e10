// Stands in for the shoes executable in the version-probe tests. It reads what to do from
// "<its own path>.behaviour", one line per argument it answers:
//   <argument> <exit status> <text to print>[ >&2 <text for standard error>]
//   <argument> hang
// An argument without a line prints nothing and exits with status 2.
#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/process.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  auto self = tarnwick::platform::currentExecutablePath();
  if (!self) return 3;
  std::ifstream behaviour(self->string() + ".behaviour");
  std::string line;
  while (std::getline(behaviour, line)) {
    std::istringstream words(line);
    std::string argument, action;
    words >> argument >> action;
    if (argument != argv[1]) continue;
    if (action == "hang") {
      std::this_thread::sleep_for(std::chrono::seconds(60));
      return 0;
    }
    std::string text;
    std::getline(words >> std::ws, text);
    const std::string marker = ">&2";
    if (auto at = text.find(marker); at != std::string::npos) {
      std::string warning = text.substr(at + marker.size());
      text.erase(at);
      while (!text.empty() && text.back() == ' ') text.pop_back();
      std::cerr << (warning.starts_with(' ') ? warning.substr(1) : warning) << std::endl;
    }
    std::cout << text << '\n';
    return std::stoi(action);
  }
  return 2;
}
