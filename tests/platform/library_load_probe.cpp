// Says which of the libraries that downloads need are mapped into this process: at start,
// after a SHA-256 digest and after one GET of the address given as its argument. It links
// the platform library and nothing that could bring them in by itself.
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/http_client.h"
#include "platform/sha256.h"

namespace {

bool mapped(std::string_view library) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    auto slash = line.rfind('/');
    if (slash != std::string::npos && std::string_view(line).substr(slash + 1).starts_with(library)) return true;
  }
  return false;
}

void report(const char* moment) {
  std::printf("%s: libcurl %s, libcrypto %s\n", moment, mapped("libcurl.so") ? "mapped" : "absent",
              mapped("libcrypto.so") ? "mapped" : "absent");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: library_load_probe URL\n");
    return 2;
  }
  using namespace tarnwick::platform;
  report("start");

  auto digest = sha256Hex("abc");
  std::printf("digest: %s\n", digest ? digest->c_str() : digest.error().text().c_str());
  report("after digest");

  auto response = sendHttpRequest(HttpRequest{.url = argv[1], .proxy = HttpProxy::direct()});
  if (response) {
    std::printf("response: %d %s\n", response->status, response->body.c_str());
  } else {
    std::printf("response: %s\n", response.error().text().c_str());
  }
  report("after request");
  return 0;
}
