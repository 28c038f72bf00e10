#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "sysproxy/store.h"

namespace tarnwick::sysproxy {

// A proxy setting held in memory, for tests. A value that was never set cannot be read,
// as a missing registry value; failures can be switched on per value and for opening.
class MemoryStore : public Store {
 public:
  enum class Value { proxyEnable, proxyServer, proxyOverride };

  base::Result<std::unique_ptr<Session>> open() override;
  void refresh() override;

  // --- for tests ---
  void set(std::uint32_t enable, std::string server, std::string bypass);
  std::optional<std::uint32_t> proxyEnable() const;
  std::optional<std::string> proxyServer() const;
  std::optional<std::string> proxyOverride() const;

  void failOpen(bool fail);
  void failRead(Value value, bool fail);
  void failWrite(Value value, bool fail);
  std::size_t refreshes() const;
  std::size_t writes() const;

 private:
  class MemorySession;
  struct State {
    mutable std::mutex mutex;
    std::optional<std::uint32_t> enable;
    std::optional<std::string> server;
    std::optional<std::string> bypass;
    bool failOpen = false;
    bool failRead[3] = {};
    bool failWrite[3] = {};
    std::size_t refreshes = 0;
    std::size_t writes = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tarnwick::sysproxy
