#include "dashboard/server.h"

#include <chrono>
#include <thread>

#include <httplib.h>

#include "base/format.h"
#include "base/text.h"
#include "base/url.h"
#include "engines/engines.h"
#include "platform/listen_socket.h"

namespace tarnwick::dashboard {
namespace detail {
extern const unsigned char kPageBytes[];
extern const std::size_t kPageSize;
}  // namespace detail

std::string_view page() { return {reinterpret_cast<const char*>(detail::kPageBytes), detail::kPageSize}; }

std::string pageAddress(int pagePort, int apiPort, std::string_view secret) {
  return base::format("http://127.0.0.1:%d/?port=%d&secret=%s", pagePort, apiPort, base::escapeQueryComponent(secret));
}

bool isLocalHostHeader(std::string_view host, int port) {
  std::string_view name = host;
  // "localhost:9092", "[::1]:9092"; a bracketed address alone ends in "]".
  if (auto colon = host.rfind(':'); colon != std::string_view::npos && !host.ends_with(']')) {
    name = host.substr(0, colon);
    std::string_view digits = host.substr(colon + 1);
    auto number = base::parseInt64(digits);
    if (digits.empty() || digits.front() < '0' || digits.front() > '9' || !number || *number != port) return false;
  }
  return name == "127.0.0.1" || name == "[::1]" || base::equalsIgnoreCaseAscii(name, "localhost");
}

namespace {

void answer(const httplib::Request& request, httplib::Response& response, int port) {
  // A page of another site that got its name to resolve to 127.0.0.1 (DNS rebinding) is
  // refused by name; one that only posts here is refused by method.
  if (!isLocalHostHeader(request.get_header_value("Host"), port)) {
    response.status = 403;
    response.set_content("forbidden host\n", "text/plain; charset=utf-8");
    return;
  }
  if (request.method != "GET" && request.method != "HEAD") {
    response.status = 405;
    response.set_header("Allow", "GET, HEAD");
    response.set_content("method not allowed\n", "text/plain; charset=utf-8");
    return;
  }
  response.status = 200;
  response.set_content(std::string(page()), "text/html; charset=utf-8");
}

}  // namespace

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
    // Every path gets the page; the body of a request is never read, so each connection
    // carries one request.
    server.set_keep_alive_max_count(1);
    server.set_pre_routing_handler([state](const httplib::Request& request, httplib::Response& response) {
      answer(request, response, state->port);
      return httplib::Server::HandlerResponse::Handled;
    });
    const std::string host(engines::kLoopbackHost);
    // The port is known before the first request can arrive: requests are served only
    // once listen_after_bind runs below.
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
  return pageAddress(EnsureServer(), apiPort, secret);
}

bool PageServer::serving() const { return state_->serving; }

}  // namespace tarnwick::dashboard
