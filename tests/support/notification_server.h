#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "support/session_bus.h"

namespace tarnwick::testing {

// One Notify call as the server received it.
struct ReceivedNotification {
  std::string appName;
  std::string appIcon;
  std::string summary;
  std::string body;
  std::string imagePath;   // the "image-path" hint
  bool imageData = false;  // whether an "image-data" hint came
  int expireTimeout = 0;
};

// A notification server written for tests: owns org.freedesktop.Notifications on a bus and
// records every notification it is asked to show.
class NotificationServer {
 public:
  explicit NotificationServer(const std::string& busAddress);
  ~NotificationServer();

  // While held, the server takes each Notify call but answers none until `release`.
  void hold();
  void release();
  // How many Notify calls have arrived, answered or not.
  std::size_t arrived() const;

  bool waitUntilServing(std::chrono::milliseconds deadline = std::chrono::seconds(10));
  std::vector<ReceivedNotification> received() const;
  bool waitForCount(std::size_t count, std::chrono::milliseconds deadline = std::chrono::seconds(10)) const;

 private:
  BusPeer peer_;
  guint ownership_ = 0;
  guint registration_ = 0;
  GDBusNodeInfo* info_ = nullptr;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool owned_ = false;
  bool held_ = false;
  std::size_t arrived_ = 0;
  std::vector<ReceivedNotification> received_;
};

}  // namespace tarnwick::testing
