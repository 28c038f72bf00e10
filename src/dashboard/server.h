#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

// The launcher page for engines without a web dashboard of their own: a small HTTP server
// on the loopback interface serving one self-contained page, which then talks to the
// engine's controller API from the browser.
namespace tarnwick::dashboard {

inline constexpr int kPreferredPort = 9092;

// The page: one UTF-8 HTML document.
std::string_view page();

// "http://127.0.0.1:PAGE/?port=API&secret=SECRET" with the secret escaped as a query value,
// so that "&", "#", "%" or "+" in it reach the page unchanged.
std::string pageAddress(int pagePort, int apiPort, std::string_view secret);

// Whether a request's Host header names this machine's loopback interface: "127.0.0.1",
// "localhost" (any case) or "[::1]", alone or with ":`port`". The page server answers
// nothing else, so a page of another site whose name was made to resolve to 127.0.0.1
// cannot read it.
bool isLocalHostHeader(std::string_view host, int port);

// One page server. Only GET and HEAD get the page (other methods: 405); requests with
// another Host get 403; no answer allows other origins to read it. The program keeps one for the whole run (see
// EnsureServer); tests make their own.
class PageServer {
 public:
  explicit PageServer(int preferredPort = kPreferredPort);
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // Starts the server on the first call: on the preferred port, else on one the system
  // assigns. When neither can be had nothing runs and the preferred port is given back.
  int EnsureServer();
  // The page's address for the controller API at 127.0.0.1:`apiPort`.
  std::string LocalDashboardURL(int apiPort, std::string_view secret);
  // Whether a server is listening.
  bool serving() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The program's page server, started on the first call.
int EnsureServer();
std::string LocalDashboardURL(int apiPort, std::string_view secret);

}  // namespace tarnwick::dashboard
