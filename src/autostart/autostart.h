#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "autostart/store.h"
#include "base/error.h"

// Starting the program when the user logs on.
namespace tarnwick::autostart {

// The entry's name in the log-on list.
inline constexpr std::string_view kEntryName = "Tarnwick";

class Autostart {
 public:
  // The program's own executable, as the system reports it.
  using ExecutablePath = std::function<base::Result<std::filesystem::path>()>;

  // A null store stands for a system without a log-on list the program can change.
  explicit Autostart(std::shared_ptr<Store> store, ExecutablePath executablePath = {});

  // Whether this system has a store. Without one `Enabled` is false and the changes fail
  // with an error whose code is std::errc::not_supported.
  bool available() const { return store_ != nullptr; }

  // Whether the entry exists; its content is not checked.
  bool Enabled();
  // Registers the executable's absolute path, in double quotes, without arguments. The
  // path is taken now: a program moved later stays registered at its old place until
  // this runs again.
  base::Status Enable();
  // Removes the entry; a missing entry is no error.
  base::Status Disable();
  base::Status Set(bool on);

 private:
  std::shared_ptr<Store> store_;
  ExecutablePath executablePath_;
};

}  // namespace tarnwick::autostart
