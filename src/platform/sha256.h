#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarnwick::platform {

// SHA-256 through the system's cryptography library: OpenSSL's libcrypto on Linux,
// CNG (BCrypt) on Windows.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // The digest as 64 lower-case hexadecimal digits. The object is used up afterwards.
  base::Result<std::string> finishHex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The digest of `bytes`, lower-case hexadecimal.
base::Result<std::string> sha256Hex(std::string_view bytes);
// The digest of a file's whole content, read in pieces.
base::Result<std::string> sha256FileHex(const std::filesystem::path& path);

}  // namespace tarnwick::platform
