#pragma once

// The owner of file descriptors that the files of this folder share.
#include <unistd.h>

#include <utility>

namespace tarnwick::platform {

// Closes a file descriptor (negative holds nothing) when it goes.
class FileDescriptorGuard {
 public:
  explicit FileDescriptorGuard(int descriptor = -1) : descriptor_(descriptor) {}
  ~FileDescriptorGuard() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  FileDescriptorGuard(const FileDescriptorGuard&) = delete;
  FileDescriptorGuard& operator=(const FileDescriptorGuard&) = delete;
  int get() const { return descriptor_; }
  // Hands the descriptor over to the caller, who closes it.
  int release() { return std::exchange(descriptor_, -1); }

 private:
  int descriptor_;
};

}  // namespace tarnwick::platform
