// A stand-in for the proxy engines sing-box and shoes, for tests. It honours both
// engines' command lines, chosen by its own file name ("shoes" or "shoes.exe" gives the
// shoes form, any other name the sing-box form):
//
//   sing-box:  version | check -c FILE -D DIR | run -c FILE -D DIR
//   shoes:     version | check FILE | --no-reload FILE
//
// check reads and parses the file (JSON for sing-box, YAML for shoes; shoes first prints
// "Starting dry run.") and exits 0 when it is sound. For sing-box, sound also means that the
// entries of "outbounds" and "endpoints" are what sing-box 1.13 accepts: known types, known
// fields, required fields present, ports in range, no uTLS on QUIC types (outbound_tables.cpp
// lists them); anything else is refused with the engine's kind of message. run reads the file, serves the
// controller API at the address the file names (GET /proxies, GET and PUT
// /proxies/{name}, GET /proxies/{name}/delay; a "Bearer" secret when the file sets one)
// and a working HTTP and SOCKS5 proxy on the mixed inbound's port, then runs until
// killed. A controller address with port 0 takes any free port; the line
// "controller listening at HOST:PORT" in the output names it. Each controller request is printed as one line
// "controller: METHOD PATH BODY -> STATUS".
//
// Switches (environment variables):
//   FAKE_ENGINE_VERSION=X         version printed: "sing-box version X" or "shoes X"
//                                 (defaults 1.12.0 and 0.3.5)
//   FAKE_ENGINE_CHECK_FAIL=TEXT   check prints TEXT and exits 1
//   FAKE_ENGINE_CHECK_HANG=1      check never ends
//   FAKE_ENGINE_REJECT_KEY=K      (shoes) check fails with "unknown field `K`" while an
//                                 entry of the file's top-level list has the key K
//                                 (strategy or type)
//   FAKE_ENGINE_ANSI=1            messages carry ANSI colour codes
//   FAKE_ENGINE_EXIT_AT_ONCE=1    run prints an error and exits 1 at once
//   FAKE_ENGINE_EXIT_AFTER_MS=N   run exits with status 0 after N milliseconds
//   FAKE_ENGINE_PID_FILE=PATH     run writes its process id to PATH once serving
//   FAKE_ENGINE_DELAY_MS=N        the delay the controller reports (default 42)
//   FAKE_ENGINE_FLAVOR=NAME       "shoes" or "sing-box", whatever the file name
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

#include <yaml-cpp/yaml.h>

#include "base/json.h"
#include "base/utf8.h"
#include "controller.h"
#include "mixed_proxy.h"
#include "net.h"
#include "outbound_check.h"
#include "runtime_file.h"

namespace fake_engine {
namespace {

#ifdef _WIN32
// UTF-8 from the system's UTF-16, so that paths and texts survive any code page.
std::string utf8(const wchar_t* text) {
  return tarnwick::base::utf8::fromUtf16(reinterpret_cast<const char16_t*>(text));
}

std::string variable(const char* name) {
  std::wstring wideName(name, name + std::strlen(name));
  const wchar_t* value = ::_wgetenv(wideName.c_str());
  return value == nullptr ? std::string() : utf8(value);
}
#else
std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}
#endif

bool colours() { return variable("FAKE_ENGINE_ANSI") == "1"; }

// An error line, coloured like a terminal logger when asked to be.
void printError(const std::string& text) {
  if (colours()) {
    std::printf("\x1b[31mFATAL\x1b[0m[0000] \x1b[1m%s\x1b[0m\n", text.c_str());
  } else {
    std::printf("FATAL[0000] %s\n", text.c_str());
  }
  std::fflush(stdout);
}

void printInfo(const std::string& text) {
  if (colours()) {
    std::printf("\x1b[36mINFO\x1b[0m[0000] %s\n", text.c_str());
  } else {
    std::printf("INFO[0000] %s\n", text.c_str());
  }
  std::fflush(stdout);
}

bool readText(const std::string& path, std::string& text) {
  std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
  if (!in) return false;
  std::ostringstream content;
  content << in.rdbuf();
  text = content.str();
  return true;
}

// Whether a mapping of the YAML file's top-level list has `key`.
bool hasTopLevelKey(const std::string& text, const std::string& key) {
  try {
    YAML::Node root = YAML::Load(text);
    if (!root.IsSequence()) return false;
    for (const YAML::Node& entry : root) {
      if (entry.IsMap() && entry[key]) return true;
    }
  } catch (const YAML::Exception&) {
  }
  return false;
}

int usage() {
  std::fprintf(stderr, "usage: see the comment at the top of tools/fake-engine/main.cpp\n");
  return 2;
}

// The file's settings, or an exit status after printing why it is unusable.
bool loadFile(bool shoes, const std::string& path, RuntimeFile& file) {
  std::string text;
  if (!readText(path, text)) {
    printError("read config at " + path + ": no such file");
    return false;
  }
  auto parsed = shoes ? readShoesFile(text) : readSingBoxFile(text);
  if (!parsed) {
    printError("decode config at " + path + ": " + parsed.error().text());
    return false;
  }
  file = std::move(*parsed);
  return true;
}

int check(bool shoes, const std::string& path) {
  if (shoes) {
    std::printf("Starting dry run.\n");
    std::fflush(stdout);
  }
  if (variable("FAKE_ENGINE_CHECK_HANG") == "1") {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  if (std::string message = variable("FAKE_ENGINE_CHECK_FAIL"); !message.empty()) {
    printError(message);
    return 1;
  }
  if (shoes) {
    std::string key = variable("FAKE_ENGINE_REJECT_KEY");
    std::string text;
    if (!key.empty() && readText(path, text) && hasTopLevelKey(text, key)) {
      printError("invalid config: unknown field `" + key + "`, expected one of `client_group`, `client_proxies`");
      return 1;
    }
  }
  RuntimeFile file;
  if (!loadFile(shoes, path, file)) return 1;
  if (!shoes) {
    std::string text;
    (void)readText(path, text);  // read and parsed once already by loadFile
    auto document = tarnwick::base::parseDocument(text);
    if (auto refusal = document ? findRefusal(*document, path) : std::nullopt) {
      printError(*refusal);
      return 1;
    }
  }
  return 0;
}

int run(bool shoes, const std::string& path) {
  if (variable("FAKE_ENGINE_EXIT_AT_ONCE") == "1") {
    printError("start service: exiting at once as asked");
    return 1;
  }
  RuntimeFile file;
  if (!loadFile(shoes, path, file)) return 1;
  net::initialise();
  std::string error;
  if (!file.controllerHost.empty()) {
    int delay = 42;
    if (std::string text = variable("FAKE_ENGINE_DELAY_MS"); !text.empty()) delay = std::atoi(text.c_str());
    std::uint16_t port = 0;
    if (!startController(file, delay, port, error)) {
      printError("start controller: " + error);
      return 1;
    }
    printInfo("controller listening at " + file.controllerHost + ":" + std::to_string(port));
  }
  if (file.mixedPort != 0) {
    if (!startMixedProxy(file.mixedHost, file.mixedPort, error)) {
      printError("start inbound/mixed[mixed-in]: " + error);
      return 1;
    }
    printInfo("inbound/mixed[mixed-in]: tcp server started at " + file.mixedHost + ":" +
              std::to_string(file.mixedPort));
  }
  if (std::string pidFile = variable("FAKE_ENGINE_PID_FILE"); !pidFile.empty()) {
    std::ofstream out(std::filesystem::u8path(pidFile), std::ios::binary | std::ios::trunc);
    out << getpid();
  }
  printInfo("sing-box started");
  if (std::string text = variable("FAKE_ENGINE_EXIT_AFTER_MS"); !text.empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(text.c_str())));
    return 0;
  }
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

int version(bool shoes) {
  std::string number = variable("FAKE_ENGINE_VERSION");
  if (shoes) {
    std::printf("shoes %s\n", number.empty() ? "0.3.5" : number.c_str());
  } else {
    std::printf("sing-box version %s\n\nEnvironment: fake-engine\n", number.empty() ? "1.12.0" : number.c_str());
  }
  return 0;
}

int mainWith(const std::vector<std::string>& args) {
  std::string self = std::filesystem::u8path(args.empty() ? std::string() : args[0]).stem().string();
  bool shoes = self == "shoes";
  if (std::string flavor = variable("FAKE_ENGINE_FLAVOR"); !flavor.empty()) shoes = flavor == "shoes";
  const std::size_t count = args.size();
  if (count == 2 && (args[1] == "version" || args[1] == "--version")) return version(shoes);
  if (shoes) {
    if (count == 3 && args[1] == "check") return check(true, args[2]);
    if (count == 3 && args[1] == "--no-reload") return run(true, args[2]);
    return usage();
  }
  if (count == 6 && (args[1] == "check" || args[1] == "run") && args[2] == "-c" && args[4] == "-D") {
    return args[1] == "check" ? check(false, args[3]) : run(false, args[3]);
  }
  return usage();
}

}  // namespace
}  // namespace fake_engine

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(fake_engine::utf8(argv[i]));
  return fake_engine::mainWith(args);
}
#else
int main(int argc, char** argv) { return fake_engine::mainWith(std::vector<std::string>(argv, argv + argc)); }
#endif
