#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarnwick::sysproxy {

// Where the current user's proxy setting lives: three values that browsers and most
// programs follow. On Windows these are the per-user Internet Settings values
// ProxyEnable, ProxyServer and ProxyOverride; desktop stores on other systems map the
// same three onto their own settings.
class Store {
 public:
  // The setting opened for one operation; closed when destroyed. Each read fails when the
  // value is missing or cannot be read.
  class Session {
   public:
    virtual ~Session() = default;
    virtual base::Result<std::uint32_t> readProxyEnable() = 0;  // 1 on, 0 off
    virtual base::Result<std::string> readProxyServer() = 0;    // "host:port"
    virtual base::Result<std::string> readProxyOverride() = 0;  // the bypass list, ";"-separated
    virtual base::Status writeProxyEnable(std::uint32_t value) = 0;
    virtual base::Status writeProxyServer(std::string_view value) = 0;
    virtual base::Status writeProxyOverride(std::string_view value) = 0;
  };

  virtual ~Store() = default;
  virtual base::Result<std::unique_ptr<Session>> open() = 0;
  // Tells running programs to read the setting again; failures are of no interest.
  virtual void refresh() = 0;
};

}  // namespace tarnwick::sysproxy
