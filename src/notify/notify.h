#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// Desktop notifications. Showing one never blocks the caller: each runs on a task of its own.
namespace tarnwick::notify {

inline constexpr std::string_view kAppName = "Tarnwick";

struct Notification {
  std::string title;
  std::string message;
  std::string iconPath;  // empty when there is no usable image
  bool error = false;    // the display is the same either way
};

// The system's notification facility.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual void show(std::string_view appName, const Notification& notification) = 0;
};

// Writes notifications to the diagnostic log, for systems without a desktop facility.
class LogBackend : public Backend {
 public:
  void show(std::string_view appName, const Notification& notification) override;
};

// Keeps what was shown, for tests.
class RecordingBackend : public Backend {
 public:
  void show(std::string_view appName, const Notification& notification) override;
  std::vector<Notification> shown() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Notification> shown_;
};

// One notification source with its own icon choice. There is no program-wide one: the
// entry builds the program's and hands it to whoever shows notifications. The icon is chosen once, at the
// first notification: "icon.png", else "logo.png" in the data folder, whichever exists,
// is a file and is not empty.
class Notifier {
 public:
  explicit Notifier(std::shared_ptr<Backend> backend);

  void info(std::string_view title, std::string_view message);
  void error(std::string_view title, std::string_view message);
  // The body of both, run on the calling thread.
  void show(std::string_view title, std::string_view message, bool isError);
  std::string iconPath();

 private:
  struct State;
  void post(std::string_view title, std::string_view message, bool isError);
  std::shared_ptr<State> state_;
};

}  // namespace tarnwick::notify
