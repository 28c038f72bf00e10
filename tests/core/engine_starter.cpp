// Starts the stand-in engine through a Manager and stays alive, so that tests can end
// this process and see whether the engine dies with it.
//   engine_starter ENGINE CORE_PATH CONFIG_PATH [close-job SIGNAL_FILE]
// Prints "started" once the engine runs (or "failed: ..." and exits 1); with close-job it
// then waits for SIGNAL_FILE to appear, closes the job and prints "closed".
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "core/manager.h"
#include "engines/engines.h"

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  tarnwick::core::Manager manager;
  manager.Engine = tarnwick::engines::engineFromName(argv[1]);
  manager.CorePath = argv[2];
  manager.ConfigPath = argv[3];
  if (auto started = manager.Start(); !started) {
    std::printf("failed: %s\n", started.error().text().c_str());
    return 1;
  }
  std::printf("started\n");
  std::fflush(stdout);
  if (argc > 5 && std::string(argv[4]) == "close-job") {
    // The test first makes sure the engine serves, then lets the job go.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(argv[5]) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    tarnwick::core::CloseJob();
    std::printf("closed\n");
    std::fflush(stdout);
  }
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
