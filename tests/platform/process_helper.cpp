// A small program for the process tests. It works through its arguments in order:
//   out TEXT      writes TEXT to standard output
//   err TEXT      writes TEXT to standard error
//   sleep MS      waits MS milliseconds
//   exit N        ends with status N
//   args          writes each remaining argument as "[argument]" on a line and ends
//   cwd           writes the working folder
//   bulk N        writes N bytes of "x"
//   bulkerr N     writes N bytes of "e" to standard error
//   stdin         writes how many bytes standard input holds, as "stdin=N"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "base/utf8.h"

namespace {

#ifdef _WIN32
// The arguments as UTF-8, whatever the system's code page.
std::string utf8(const wchar_t* text) {
  return tarnwick::base::utf8::fromUtf16(reinterpret_cast<const char16_t*>(text));
}
#endif

int run(const std::vector<std::string>& args) {
  const int argc = static_cast<int>(args.size());
  for (int i = 1; i < argc; ++i) {
    const std::string& word = args[static_cast<std::size_t>(i)];
    std::string value = i + 1 < argc ? args[static_cast<std::size_t>(i) + 1] : "";
    if (word == "out") {
      std::fputs(value.c_str(), stdout);
      std::fflush(stdout);
      ++i;
    } else if (word == "err") {
      std::fputs(value.c_str(), stderr);
      std::fflush(stderr);
      ++i;
    } else if (word == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(value.c_str())));
      ++i;
    } else if (word == "exit") {
      return std::atoi(value.c_str());
    } else if (word == "args") {
      for (int j = i + 1; j < argc; ++j) std::printf("[%s]\n", args[static_cast<std::size_t>(j)].c_str());
      return 0;
    } else if (word == "cwd") {
      std::printf("%s", reinterpret_cast<const char*>(std::filesystem::current_path().u8string().c_str()));
      std::fflush(stdout);
    } else if (word == "bulk" || word == "bulkerr") {
      std::FILE* stream = word == "bulk" ? stdout : stderr;
      std::string chunk(1000, word == "bulk" ? 'x' : 'e');
      long long count = std::atoll(value.c_str());
      for (long long done = 0; done < count; done += 1000) {
        std::fwrite(chunk.data(), 1, static_cast<std::size_t>(std::min<long long>(1000, count - done)), stream);
      }
      std::fflush(stream);
      ++i;
    } else if (word == "stdin") {
      std::size_t total = 0;
      char buffer[256];
      while (std::size_t n = std::fread(buffer, 1, sizeof buffer, stdin)) total += n;
      std::printf("stdin=%zu", total);
      std::fflush(stdout);
    }
  }
  return 0;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(utf8(argv[i]));
  return run(args);
}
#else
int main(int argc, char** argv) { return run(std::vector<std::string>(argv, argv + argc)); }
#endif
