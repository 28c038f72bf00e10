#pragma once

#include <cstddef>
#include <string>

#include "base/error.h"

namespace tarnwick::platform {

// `count` bytes from the system's cryptographic random source: getrandom on Linux,
// BCryptGenRandom with the system's preferred generator on Windows. Fails rather than
// giving weaker bytes.
base::Result<std::string> secureRandomBytes(std::size_t count);

// `count` random bytes as 2 × `count` lower-case hexadecimal digits.
base::Result<std::string> secureRandomHex(std::size_t count);

}  // namespace tarnwick::platform
