#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarnwick::autostart {

// The list of programs the system starts when the current user logs on, holding named
// command lines. On Windows it is the per-user Run key; on Linux desktops the XDG
// autostart folder.
class Store {
 public:
  // The list opened for one operation; closed when destroyed.
  class Session {
   public:
    virtual ~Session() = default;
    // Fails when the entry is missing or holds something other than text.
    virtual base::Result<std::string> read(std::string_view name) = 0;
    virtual base::Status write(std::string_view name, std::string_view commandLine) = 0;
    virtual base::Status remove(std::string_view name) = 0;
  };

  virtual ~Store() = default;
  virtual base::Result<std::unique_ptr<Session>> open() = 0;
};

}  // namespace tarnwick::autostart
