/*
 * Accepts only http or https addresses with a host, checking every byte of the whole string.
 */
#include "desktop/web_address.h"

#include "base/text.h"

namespace tarnwick::desktop {

bool isWebAddress(std::string_view url) {
  std::string_view rest;
  if (base::startsWithIgnoreCaseAscii(url, "http://")) {
    rest = url.substr(7);
  } else if (base::startsWithIgnoreCaseAscii(url, "https://")) {
    rest = url.substr(8);
  } else {
    return false;
  }
  if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#') return false;
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace tarnwick::desktop
