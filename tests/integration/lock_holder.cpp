// Holds the program's single-instance lock until a stop file appears (or 60 s pass), so
// tests can start the program while "another instance" runs.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "app/single_instance.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: lock_holder <ready-file> <stop-file>\n");
    return 2;
  }
  auto acquired = tarnwick::app::AcquireSingleInstance();
  if (!acquired || !*acquired) {
    std::fprintf(stderr, "lock_holder: could not take the lock\n");
    return 1;
  }
  std::FILE* ready = std::fopen(argv[1], "w");
  if (ready != nullptr) std::fclose(ready);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!std::filesystem::exists(argv[2]) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  tarnwick::app::ReleaseSingleInstance();
  return 0;
}
