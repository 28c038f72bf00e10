#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "sysproxy/store.h"

namespace tarnwick::sysproxy {

// The proxy setting of KDE Plasma: the [Proxy Settings] group of kioslaverc, read and
// written with KDE's own kreadconfig and kwriteconfig (which know where the file is and
// how KDE escapes it), announced with the KIO scheduler's reparseSlaveConfiguration
// signal on the session bus. ProxyType 1 (manual) reads as on; switching on sets 1 and
// switching off sets 0, except that an automatic type (script, discovery or environment)
// that switching on replaced comes back, and one that is active is left alone.
class KdeStore : public Store {
 public:
  struct Tools {
    std::filesystem::path read;   // kreadconfig5 or kreadconfig6
    std::filesystem::path write;  // kwriteconfig5 or kwriteconfig6
  };
  // The tools of the running Plasma (KDE_SESSION_VERSION) or whichever are installed.
  static std::optional<Tools> findTools();

  explicit KdeStore(Tools tools);

  base::Result<std::unique_ptr<Session>> open() override;
  void refresh() override;

 private:
  class ConfigSession;
  struct Memory {
    std::mutex mutex;
    std::string replacedType;  // the automatic ProxyType that switching on replaced
  };
  Tools tools_;
  std::shared_ptr<Memory> memory_ = std::make_shared<Memory>();
};

}  // namespace tarnwick::sysproxy
