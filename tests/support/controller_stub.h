#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "base/json.h"

namespace tarnwick::testing {

// A controller API on a loopback port, serving GET /proxies, PUT /proxies/{group} and
// GET /proxies/{name}/delay from a "proxies" object the test sets, with the engines' open
// cross-origin headers so that a page on another port may call it. Requests are recorded.
class ControllerStub {
 public:
  struct Recorded {
    std::string method;
    std::string target;  // as sent, escapes included
    std::string path;    // decoded
    httplib::Headers headers;
    std::string body;
    // The first value of a header; empty when it is absent.
    std::string header(const std::string& name) const {
      auto found = headers.find(name);
      return found == headers.end() ? std::string() : found->second;
    }
  };
  struct Canned {
    int status = 200;
    std::string body;
    std::chrono::milliseconds delay{0};
    // Sends the body one byte per 100 ms instead of waiting `delay` first.
    bool trickle = false;
  };

  // An empty secret accepts every request.
  explicit ControllerStub(std::string secret = {});
  ~ControllerStub();
  ControllerStub(const ControllerStub&) = delete;
  ControllerStub& operator=(const ControllerStub&) = delete;

  int port() const { return port_; }
  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void setProxies(base::Json proxies);
  base::Json proxies() const;
  // The answer to "METHOD target" (target exactly as sent), instead of the normal one.
  void cann(const std::string& method, const std::string& target, Canned answer);
  // Measured delays by node name; a node without one answers 504.
  void setDelay(const std::string& name, int milliseconds);

  std::vector<Recorded> requests() const;
  std::vector<Recorded> requestsFor(const std::string& method) const;

 private:
  void handle(const httplib::Request& request, httplib::Response& response);

  std::string secret_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  base::Json proxies_ = base::Json::object();
  std::map<std::string, Canned> canned_;
  std::map<std::string, int> delays_;
  std::vector<Recorded> requests_;
};

// A group object as the engines report one.
base::Json selectorGroup(const std::string& now, const std::vector<std::string>& all);
base::Json proxyEntry(const std::string& type);

}  // namespace tarnwick::testing
