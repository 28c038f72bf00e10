#include "dashboard/server.h"

#include <chrono>
#include <thread>

#include <httplib.h>

#include "base/format.h"
#include "base/url.h"
#include "engines/engines.h"
#include "platform/listen_socket.h"

namespace tarnwick::dashboard {
namespace detail {
extern const unsigned char kPageBytes[];
extern const std::size_t kPageSize;
}  // namespace detail

std::string_view Page() { return {reinterpret_cast<const char*>(detail::kPageBytes), detail::kPageSize}; }

std::string PageAddress(int pagePort, int apiPort, std::string_view secret) {
  return base::format("http://127.0.0.1:%d/?port=%d&secret=%s", pagePort, apiPort, base::escapeQueryComponent(secret));
}

struct PageServer::State {
  const int preferredPort;
  std::once_flag started;
  int port = 0;
  bool serving = false;
  httplib::Server server;
  std::thread thread;
};

PageServer::PageServer(int preferredPort) : state_(std::make_unique<State>(preferredPort)) {}

PageServer::~PageServer() {
  if (state_->serving) state_->server.stop();
  if (state_->thread.joinable()) state_->thread.join();
}

int PageServer::EnsureServer() {
  std::call_once(state_->started, [state = state_.get()] {
    state->port = state->preferredPort;
    auto& server = state->server;
    server.set_socket_options(
        [](socket_t socket) { platform::makeListenerExclusive(static_cast<std::uintptr_t>(socket)); });
    // Every path and method gets the page; the body of a request is never read, so each
    // connection carries one request.
    server.set_keep_alive_max_count(1);
    server.set_pre_routing_handler([](const httplib::Request&, httplib::Response& response) {
      response.status = 200;
      response.set_header("Access-Control-Allow-Origin", "*");
      response.set_content(std::string(Page()), "text/html; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    });
    const std::string host(engines::kLoopbackHost);
    if (state->preferredPort > 0 && server.bind_to_port(host, state->preferredPort)) {
      state->port = state->preferredPort;
    } else {
      int assigned = server.bind_to_any_port(host);
      if (assigned <= 0) return;
      state->port = assigned;
    }
    state->serving = true;
    state->thread = std::thread([&server] { server.listen_after_bind(); });
    // stop() reaches only a server whose accept loop runs; the socket already listens, so
    // this wait is short.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!server.is_running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  return state_->port;
}

std::string PageServer::LocalDashboardURL(int apiPort, std::string_view secret) {
  return PageAddress(EnsureServer(), apiPort, secret);
}

bool PageServer::serving() const { return state_->serving; }

namespace {

PageServer& programServer() {
  static PageServer server;
  return server;
}

}  // namespace

int EnsureServer() { return programServer().EnsureServer(); }

std::string LocalDashboardURL(int apiPort, std::string_view secret) {
  return programServer().LocalDashboardURL(apiPort, secret);
}

}  // namespace tarnwick::dashboard
