/*
 * Sets SO_REUSEADDR on the given socket and ignores any failure reported by setsockopt.
 */
#include "platform/listen_socket.h"

#include <sys/socket.h>

namespace tarnwick::platform {

void makeListenerExclusive(std::uintptr_t socket) {
  int yes = 1;
  ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

}  // namespace tarnwick::platform
