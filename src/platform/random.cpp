/*
 * Encodes the bytes from secureRandomBytes as hex, each byte as two lower-case digits with the
 * high nibble first; a failure from the random source is passed on unchanged.
 */
#include "platform/random.h"

namespace tarnwick::platform {

base::Result<std::string> secureRandomHex(std::size_t count) {
  auto bytes = secureRandomBytes(count);
  if (!bytes) return bytes;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes->size() * 2);
  for (unsigned char byte : *bytes) {
    hex.push_back(kHex[byte >> 4]);
    hex.push_back(kHex[byte & 0x0f]);
  }
  return hex;
}

}  // namespace tarnwick::platform
