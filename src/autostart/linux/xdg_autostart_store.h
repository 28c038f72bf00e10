#pragma once

#include <filesystem>
#include <memory>

#include "autostart/store.h"

namespace tarnwick::autostart {

// The log-on list of Linux desktops: one desktop entry file per program in the user's
// autostart folder ($XDG_CONFIG_HOME/autostart, or ~/.config/autostart). An entry's file
// is its name in lower case with ".desktop"; its command line is the program's path in
// double quotes, which the file holds in its Exec key. An entry the user switched off
// with Hidden=true counts as absent.
class XdgAutostartStore : public Store {
 public:
  // An empty folder is looked up in the environment at every `open`.
  explicit XdgAutostartStore(std::filesystem::path folder = {});
  base::Result<std::unique_ptr<Session>> open() override;

 private:
  class FolderSession;
  std::filesystem::path folder_;
};

// The user's autostart folder from the environment.
base::Result<std::filesystem::path> xdgAutostartFolder();

// The store the Linux program uses.
std::shared_ptr<Store> makeLinuxStore();

}  // namespace tarnwick::autostart
