#pragma once

#include <string_view>

namespace tarnwick::desktop {

// Whether `url` is a web address the shell may hand to a browser: "http://" or
// "https://" (in any case) followed by a host, and no spaces or control characters
// anywhere. Other schemes (file:, javascript:, a program's own handler) are refused.
bool isWebAddress(std::string_view url);

}  // namespace tarnwick::desktop
