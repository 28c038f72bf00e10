#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sysproxy/store.h"

namespace tarnwick::sysproxy {

// The bypass list written while the program's proxy is on.
inline constexpr std::string_view kBypassList = "<local>;localhost;127.*;10.*;192.168.*;*.local";

// Points the user's proxy setting at the engine's local inbound and puts the user's own
// setting back afterwards. The user's values are captured at the first `Enable` of the
// object's life and reused by every later `Restore`, so the program owns one of these for
// its whole run. The three operations never interleave.
class SystemProxy {
 public:
  // A null store stands for a system without a proxy setting the program can change.
  explicit SystemProxy(std::shared_ptr<Store> store);

  // Whether this system has a store. Without one `Enable` fails with an error whose code
  // is std::errc::not_supported, and `Restore` and `ClearLeftover` succeed doing nothing.
  bool available() const { return store_ != nullptr; }

  // Sets the proxy to `server` ("127.0.0.1:7890") with the local bypass list and switches
  // it on. A failure after the server is written leaves the switch as it was.
  base::Status Enable(std::string_view server);
  // Puts back the values captured before the first `Enable`; the proxy stays off when the
  // user had none of their own. Then switches off a leftover local proxy.
  base::Status Restore();
  // Switches off a proxy that points at this machine (a previous run's leftover); its
  // address stays.
  base::Status ClearLeftover();

  // Whether `server` is an address this program would have written: any port on
  // 127.0.0.1 or localhost, or the address last written.
  bool isOurServer(std::string_view server) const;

 private:
  struct Saved {
    bool captured = false;
    std::uint32_t enable = 0;
    std::string server;
    std::string bypass;
  };

  base::Status clearLocalhostLocked();
  bool isOurServerLocked(std::string_view server) const;
  void refresh();

  std::shared_ptr<Store> store_;
  mutable std::mutex mutex_;
  Saved saved_;
  bool applied_ = false;
  std::string ourServer_;
};

}  // namespace tarnwick::sysproxy
