// Rewrites a large configuration file in a loop until it is killed, through the writer
// that every edit of a user file uses. The main selector's default alternates between
// "node-a" and "node-b", so every round replaces the whole file. Usage:
//   config_rewriter CONFIG NODES READY  (READY is created once the loop is about to start)
#include <cstdio>
#include <cstdlib>

#include "base/files.h"
#include "config/document_access.h"
#include "large_config.h"
#include "platform/file_system.h"

int main(int argc, char** argv) {
  using namespace tarnwick;
  if (argc != 4) {
    std::fprintf(stderr, "usage: config_rewriter CONFIG NODES READY\n");
    return 2;
  }
  auto path = base::pathFromUtf8(argv[1]);
  base::Json document = testing::largeConfig(std::atoi(argv[2]));
  if (!platform::writeFile(base::pathFromUtf8(argv[3]), "ready", base::kFileMode)) return 1;
  for (unsigned long round = 0;; ++round) {
    document["outbounds"][0]["default"] = round % 2 == 0 ? "node-a" : "node-b";
    if (auto saved = config::document::saveUserFile(path, document); !saved) {
      std::fprintf(stderr, "%s\n", saved.error().text().c_str());
      return 1;
    }
  }
}
