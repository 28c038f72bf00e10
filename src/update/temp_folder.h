#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace tarnwick::update {

// A new folder in the system's temporary folder, named by `prefix` and a random part.
base::Result<std::filesystem::path> makeTempFolder(std::string_view prefix);

// Removes the folder and everything in it when it goes out of scope, unless kept.
class TempFolder {
 public:
  explicit TempFolder(std::filesystem::path path) : path_(std::move(path)) {}
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Leaves the folder in place (a hand-over removes it later).
  void keep() { kept_ = true; }

 private:
  std::filesystem::path path_;
  bool kept_ = false;
};

}  // namespace tarnwick::update
