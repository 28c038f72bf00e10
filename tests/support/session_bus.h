#pragma once

#include <gio/gio.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"

namespace tarnwick::testing {

// A private D-Bus session bus for one test: a dbus-daemon of its own, stopped (with any
// service it started) and its folder removed when the object goes.
class SessionBus {
 public:
  enum class Services {
    None,       // nothing starts on demand: only what the test itself puts on the bus
    Installed,  // the machine's session services start on demand (a panel's settings daemon)
  };
  // `environment` ("NAME=value") is added to the daemon's, and so to the services it starts.
  explicit SessionBus(Services services = Services::None, const std::vector<std::string>& environment = {});
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // Empty when the daemon did not start; `log()` then says why.
  const std::string& address() const { return address_; }
  std::string log() const;
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  std::unique_ptr<ChildProcess> daemon_;
  std::string address_;
};

// One connection to a bus with a GLib main loop of its own on a thread: objects a test
// exports and signals it listens to are served there while the test thread waits or calls.
class BusPeer {
 public:
  explicit BusPeer(const std::string& address);
  ~BusPeer();
  BusPeer(const BusPeer&) = delete;
  BusPeer& operator=(const BusPeer&) = delete;

  GDBusConnection* connection() const { return connection_; }
  // Runs `work` on the peer's thread and waits for it: exports and subscriptions made there
  // are answered by the peer's loop.
  void onThread(const std::function<void()>& work);

 private:
  GDBusConnection* connection_ = nullptr;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

}  // namespace tarnwick::testing
