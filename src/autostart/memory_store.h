#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "autostart/store.h"

namespace tarnwick::autostart {

// A log-on list held in memory, for tests, with failures that can be switched on.
class MemoryStore : public Store {
 public:
  base::Result<std::unique_ptr<Session>> open() override;

  // --- for tests ---
  std::optional<std::string> entry(const std::string& name) const;
  void setEntry(const std::string& name, std::string commandLine);
  // An entry that exists but holds no text (another value type on Windows).
  void setNonTextEntry(const std::string& name);
  void failOpen(bool fail);
  void failWrite(bool fail);

 private:
  class MemorySession;
  struct State {
    mutable std::mutex mutex;
    std::map<std::string, std::optional<std::string>, std::less<>> entries;  // nullopt: not text
    bool failOpen = false;
    bool failWrite = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tarnwick::autostart
