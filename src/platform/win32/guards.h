#pragma once

// The owners of Windows handles and sockets that the files of this folder share, and the
// one start of Winsock.
#include <winsock2.h>
// The socket headers must come before windows.h.
#include <windows.h>

#include "base/error.h"

namespace tarnwick::platform::win32 {

// Closes a kernel handle (nullptr and INVALID_HANDLE_VALUE hold nothing) when it goes.
class HandleGuard {
 public:
  explicit HandleGuard(HANDLE handle = nullptr) : handle_(handle) {}
  ~HandleGuard() { reset(); }
  HandleGuard(const HandleGuard&) = delete;
  HandleGuard& operator=(const HandleGuard&) = delete;
  HANDLE get() const { return handle_; }
  void reset(HANDLE handle = nullptr) {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_;
};

// Closes a socket when it goes.
class SocketGuard {
 public:
  explicit SocketGuard(SOCKET socket) : socket_(socket) {}
  ~SocketGuard() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
  }
  SocketGuard(const SocketGuard&) = delete;
  SocketGuard& operator=(const SocketGuard&) = delete;
  SOCKET get() const { return socket_; }

 private:
  SOCKET socket_;
};

// Starts Winsock once for the whole process; later calls give the first call's result.
base::Status startWinsock();

}  // namespace tarnwick::platform::win32
