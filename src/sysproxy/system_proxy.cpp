/*
 * Points the user's proxy at a local address and puts it back, holding mutex_ for each public
 * operation so Enable, Restore and ClearLeftover never overlap. Enable captures the user's values
 * once. Restore writes them back, keeping the switch off when the user's own server was empty or
 * counts as ours. clearLocalhostLocked then switches off any enabled proxy that still points at
 * this machine. The *Locked helpers expect mutex_ to be held already.
 */
#include "sysproxy/system_proxy.h"

#include <system_error>

#include "base/text.h"

namespace tarnwick::sysproxy {

namespace {

base::Error noStore() {
  return base::Error("no system proxy setting on this system", std::make_error_code(std::errc::not_supported));
}

}  // namespace

SystemProxy::SystemProxy(std::shared_ptr<Store> store) : store_(std::move(store)) {}

bool SystemProxy::isOurServer(std::string_view server) const {
  std::lock_guard lock(mutex_);
  return isOurServerLocked(server);
}

bool SystemProxy::isOurServerLocked(std::string_view server) const {
  std::string text = base::toLowerAscii(base::trimSpace(server));
  if (text.empty()) return false;
  for (std::string_view known : {"127.0.0.1:7890", "localhost:7890", "127.0.0.1:7080", "localhost:7080"}) {
    if (text.find(known) != std::string::npos) return true;
  }
  if (!ourServer_.empty() && text.find(base::toLowerAscii(ourServer_)) != std::string::npos) return true;
  return text.starts_with("127.0.0.1:") || text.starts_with("localhost:");
}

void SystemProxy::refresh() { store_->refresh(); }

base::Status SystemProxy::Enable(std::string_view server) {
  std::lock_guard lock(mutex_);
  if (!store_) return base::fail(noStore());
  auto session = store_->open();
  if (!session) return base::fail(session.error());
  auto& key = **session;

  // Values are captured only once, so a second Enable does not record the program's own values as
  // the user's.
  if (!saved_.captured) {
    // Whatever cannot be read counts as off and empty.
    saved_.enable = key.readProxyEnable().value_or(0);
    saved_.server = key.readProxyServer().value_or("");
    saved_.bypass = key.readProxyOverride().value_or("");
    saved_.captured = true;
  }
  // The switch is written last, after the server and the bypass list.
  if (auto written = key.writeProxyServer(server); !written) return written;
  (void)key.writeProxyOverride(kBypassList);  // browsers still work without the bypass list
  if (auto written = key.writeProxyEnable(1); !written) return written;

  applied_ = true;
  ourServer_ = server;
  refresh();
  return {};
}

base::Status SystemProxy::Restore() {
  std::lock_guard lock(mutex_);
  if (!store_) return {};
  // Nothing was captured or applied in this run, so only a previous run's leftover can need
  // switching off.
  if (!saved_.captured && !applied_) return clearLocalhostLocked();
  {
    auto session = store_->open();
    if (!session) return base::fail(session.error());
    auto& key = **session;
    // Putting back is best effort: a value that cannot be written is left for
    // clearLocalhostLocked below to catch.
    if (saved_.captured) {
      std::uint32_t enable = saved_.enable;
      bool userHadNoProxy = saved_.server.empty() || isOurServerLocked(saved_.server) || saved_.server == ourServer_;
      if (applied_ && userHadNoProxy) enable = 0;
      (void)key.writeProxyEnable(enable);
      if (!saved_.server.empty() && !isOurServerLocked(saved_.server)) (void)key.writeProxyServer(saved_.server);
      if (!saved_.bypass.empty()) (void)key.writeProxyOverride(saved_.bypass);
    } else {
      (void)key.writeProxyEnable(0);
    }
  }
  applied_ = false;
  refresh();
  return clearLocalhostLocked();
}

base::Status SystemProxy::ClearLeftover() {
  std::lock_guard lock(mutex_);
  if (!store_) return {};
  return clearLocalhostLocked();
}

base::Status SystemProxy::clearLocalhostLocked() {
  auto session = store_->open();
  if (!session) return base::fail(session.error());
  auto& key = **session;
  auto enable = key.readProxyEnable();
  // An unreadable or zero switch leaves nothing to clear and counts as success. So does an
  // unreadable server.
  if (!enable || *enable == 0) return {};
  auto server = key.readProxyServer();
  if (!server) return {};
  if (isOurServerLocked(*server)) {
    if (auto written = key.writeProxyEnable(0); !written) return written;
    applied_ = false;
    refresh();
  }
  return {};
}

}  // namespace tarnwick::sysproxy
