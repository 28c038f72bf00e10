/*
 * Implements the fake release service and the test helpers declared beside it. The constructor
 * installs one catch-all GET handler on a loopback server. Under a single mutex the handler
 * records each request path and its count, answers unknown paths with 404 "not here", and
 * otherwise sends the stored reply, either whole or cut off after stallAfter bytes. asset and
 * release build JSON in the release API's shape, and options points every updater endpoint at this
 * server. ScopedTempFolder swaps the temp variables for its lifetime, and noise and filler make
 * bytes that are the same on every run.
 */
#include "fake_release_service.h"

#include <cstdint>

#include "base/files.h"
#include "platform/environment.h"
#include "platform/sha256.h"

namespace tarnwick::update::testing {

FakeReleaseService::FakeReleaseService() {
  server_.server().Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    // The handler runs on the server's threads while the test thread calls set and hits, so every
    // shared map is guarded by this one mutex.
    std::lock_guard lock(mutex_);
    requests_.push_back(request.path);
    ++hits_[request.path];
    auto it = replies_.find(request.path);
    if (it == replies_.end()) {
      response.status = 404;
      response.set_content("not here", "text/plain");
      return;
    }
    response.status = it->second.status;
    if (!it->second.stallAfter) {
      response.set_content(it->second.body, "application/octet-stream");
      return;
    }
    // The prefix is copied once here and captured by value, so the provider does not read replies_
    // after the lock is released.
    std::string sent = it->second.body.substr(0, *it->second.stallAfter);
    // The full body size is announced, so the client waits for bytes that never come, which it
    // sees as a stalled transfer.
    response.set_content_provider(it->second.body.size(), "application/octet-stream",
                                  [this, sent](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    // Only the first call sends the prefix. Any later call blocks
                                    // until the server releases it and then returns false, ending
                                    // the response. With an empty prefix the first call already
                                    // blocks.
                                    if (offset == 0 && !sent.empty()) return sink.write(sent.data(), sent.size());
                                    server_.holdUntilReleased();
                                    return false;
                                  });
  });
  server_.start();
}

// The server is stopped before the members go away, because the handler uses `this`.
FakeReleaseService::~FakeReleaseService() { server_.stop(); }

void FakeReleaseService::set(const std::string& path, Reply reply) {
  std::lock_guard lock(mutex_);
  replies_[path] = std::move(reply);
}

int FakeReleaseService::hits(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = hits_.find(path);
  // A path never requested reports 0.
  return it == hits_.end() ? 0 : it->second;
}

std::vector<std::string> FakeReleaseService::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

base::Json FakeReleaseService::asset(const std::string& tag, const std::string& name, const std::string& bytes,
                                     bool withDigest) {
  // Registers the bytes at this path as a side effect, so the asset's download URL answers 200.
  std::string path = "/dl/" + tag + "/" + name;
  set(path, {200, bytes});
  base::Json object = {{"name", name}, {"browser_download_url", url(path)}, {"size", bytes.size()}};
  if (withDigest) object["digest"] = "sha256:" + sha256Of(bytes);
  return object;
}

base::Json FakeReleaseService::release(const std::string& tag, const std::vector<base::Json>& assets, bool prerelease,
                                       bool draft) {
  base::Json list = base::Json::array();
  for (const auto& item : assets) list.push_back(item);
  return {{"tag_name", tag}, {"prerelease", prerelease}, {"draft", draft}, {"assets", list}};
}

Options FakeReleaseService::options() {
  Options options;
  options.endpoints.apiBase = url("/api");
  options.endpoints.releaseHost = hostAndPort();
  options.endpoints.rawContentBase = "http://" + hostAndPort() + "/raw";
  options.endpoints.mirrors = {};
  options.endpoints.shoesRepository = "fake/shoes";
  options.endpoints.appReleaseRepository = "fake/tarnwick";
  options.endpoints.appVersion = "0.2.48";
  // Port 9 on loopback: nothing listens there, so no request goes through a proxy.
  options.localProxyCandidates = {"http://127.0.0.1:9"};
  // No environment variable is visible, so no proxy comes from the environment.
  options.environment = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  // Records each pause instead of sleeping, so retries cost no time and tests can compare the
  // exact pauses.
  options.pause = [this](std::chrono::milliseconds duration) { pauses_.push_back(duration); };
  return options;
}

ScopedTempFolder::ScopedTempFolder(std::filesystem::path folder) {
  std::filesystem::create_directories(folder);
  // Absolute and with a final separator where the system's own answer has one.
#ifdef _WIN32
  const char* names[] = {"TMP", "TEMP"};
#else
  const char* names[] = {"TMPDIR"};
#endif
  for (const char* name : names) {
    // Keeps the earlier value, or nullopt if the variable was unset, so the destructor can restore
    // or unset it.
    saved_.emplace_back(name, platform::environmentVariable(name));
    platform::setEnvironmentVariable(name, base::pathToUtf8(folder));
  }
}

ScopedTempFolder::~ScopedTempFolder() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      platform::setEnvironmentVariable(name, *value);
    } else {
      platform::unsetEnvironmentVariable(name);
    }
  }
}

std::string sha256Of(const std::string& bytes) { return platform::sha256Hex(bytes).value(); }

std::string noise(std::size_t size) {
  std::string bytes(size, '\0');
  // A 32-bit xorshift generator with a fixed seed: the bytes are the same on every run and hardly
  // compress.
  std::uint32_t state = 2463534242u;
  for (char& c : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<char>(state & 0xff);
  }
  return bytes;
}

std::string filler(std::size_t size, const std::string& head) {
  // A head longer than size is cut to size.
  std::string bytes = head.substr(0, size);
  // The letter depends on the position, cycling through 23 letters from 'a'. For example,
  // filler(3) is "abc" and filler(3, "x") is "xbc".
  for (std::size_t i = bytes.size(); i < size; ++i) bytes.push_back(static_cast<char>('a' + i % 23));
  return bytes;
}

}  // namespace tarnwick::update::testing
