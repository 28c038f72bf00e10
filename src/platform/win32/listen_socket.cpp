/*
 * Sets SO_EXCLUSIVEADDRUSE on a socket handle, passed as an integer, so no other socket may bind
 * the same address and port.
 */
#include "platform/listen_socket.h"

#include <winsock2.h>

namespace tarnwick::platform {

void makeListenerExclusive(std::uintptr_t socket) {
  BOOL yes = TRUE;
  ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
               sizeof yes);
}

}  // namespace tarnwick::platform
