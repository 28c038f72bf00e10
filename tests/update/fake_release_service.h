#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "support/loopback_server.h"
#include "update/options.h"

namespace tarnwick::update::testing {

// A release service on 127.0.0.1: REST API replies, release assets and raw files, each
// a fixed reply at a path, with every request counted.
class FakeReleaseService {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    // Sends only this many bytes of the body, then nothing more while the service runs.
    std::optional<std::size_t> stallAfter{};
  };

  FakeReleaseService();
  ~FakeReleaseService();

  void set(const std::string& path, Reply reply);
  void setJson(const std::string& path, const base::Json& body) { set(path, {200, base::writeCompact(body)}); }
  int hits(const std::string& path) const;
  std::vector<std::string> requests() const;
  std::string url(const std::string& path) const { return server_.url(path); }
  // "127.0.0.1:<port>": the release host to give the updater.
  std::string hostAndPort() const { return "127.0.0.1:" + std::to_string(server_.port()); }

  // A release asset object served at "/dl/<tag>/<name>"; with `withDigest` the
  // release's "sha256:" digest of the bytes is given.
  base::Json asset(const std::string& tag, const std::string& name, const std::string& bytes, bool withDigest = true);
  static base::Json release(const std::string& tag, const std::vector<base::Json>& assets, bool prerelease = false,
                            bool draft = false);

  // An updater that talks only to this service: API, release host, raw files, shoes'
  // repository "fake/shoes", no mirrors, no local proxy, pauses recorded.
  Options options();
  std::vector<std::chrono::milliseconds>& pauses() { return pauses_; }

 private:
  tarnwick::testing::LoopbackServer server_;
  mutable std::mutex mutex_;
  std::map<std::string, Reply> replies_;
  std::map<std::string, int> hits_;
  std::vector<std::string> requests_;
  std::vector<std::chrono::milliseconds> pauses_;
};

// Points the system's temporary folder (TMPDIR, or TMP and TEMP on Windows) at `folder`
// while it lives, so tests can see what the updater leaves there.
class ScopedTempFolder {
 public:
  explicit ScopedTempFolder(std::filesystem::path folder);
  ~ScopedTempFolder();
  ScopedTempFolder(const ScopedTempFolder&) = delete;
  ScopedTempFolder& operator=(const ScopedTempFolder&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

std::string sha256Of(const std::string& bytes);
// Bytes that do not compress, `size` of them.
std::string noise(std::size_t size);
// Bytes that start with `head` and are `size` long.
std::string filler(std::size_t size, const std::string& head = "");

}  // namespace tarnwick::update::testing
