#pragma once

#include <string_view>

#include "base/format.h"

// The diagnostic log: one line per call on standard error, prefixed with the local date
// and time ("2026/12/16 22:19:09 "). Nothing in it is shown to the user.
namespace tarnwick::base::log {

void line(std::string_view text);

template <class... Args>
void printf(std::string_view pattern, const Args&... args) {
  line(format(pattern, args...));
}

}  // namespace tarnwick::base::log
