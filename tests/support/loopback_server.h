#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <httplib.h>

#include "support/sandbox.h"

namespace tarnwick::testing {

// A port on 127.0.0.1 that nothing listens on right now.
inline int unusedLoopbackPort() {
  // A server that ran and stopped has closed its socket; one that only bound keeps it.
  httplib::Server probe;
  int port = probe.bind_to_any_port("127.0.0.1");
  std::thread accepting([&] { probe.listen_after_bind(); });
  while (!probe.is_running()) std::this_thread::yield();
  probe.stop();
  accepting.join();
  return port;
}

// A real HTTP server on 127.0.0.1 at a free port, serving from a thread of the test
// process. Register handlers on server() before start(); the destructor releases handlers
// parked in holdUntilReleased() and stops the server.
class LoopbackServer {
 public:
  LoopbackServer() = default;
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  ~LoopbackServer() { stop(); }

  httplib::Server& server() { return server_; }

  void start() {
    // One request per connection: a client that keeps connections open (WinHTTP does) would
    // otherwise hold the server's stop until its idle read times out.
    server_.set_keep_alive_max_count(1);
    // A client slowed down by a loaded machine (Wine above all) may take longer than the
    // library's default 5 s to drain a large body; the server must not give up first.
    server_.set_write_timeout(30, 0);
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0) << "cannot bind a loopback port";
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    ASSERT_TRUE(waitFor([this] { return server_.is_running(); })) << "loopback server did not start";
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    released_signal_.notify_all();
    if (thread_.joinable()) {
      server_.stop();
      thread_.join();
    }
  }

  int port() const { return port_; }
  std::string url(std::string_view path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  // For a handler that must not answer: waits until the server stops (or `limit` passes).
  void holdUntilReleased(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    released_signal_.wait_for(lock, limit, [this] { return released_; });
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable released_signal_;
  bool released_ = false;
};

}  // namespace tarnwick::testing
