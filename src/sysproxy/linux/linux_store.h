#pragma once

#include <memory>
#include <string>

#include "sysproxy/store.h"

namespace tarnwick::sysproxy {

// The proxy store of the running desktop, chosen from XDG_CURRENT_DESKTOP: GNOME's
// settings (also for Unity, Budgie, Cinnamon and Pantheon) when their schema is
// installed, KDE's when its configuration tools are; otherwise none, and `reason` says
// why.
std::shared_ptr<Store> makeLinuxStore(std::string* reason = nullptr);

}  // namespace tarnwick::sysproxy
