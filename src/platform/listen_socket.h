#pragma once

#include <cstdint>

namespace tarnwick::platform {

// Makes a listening socket's port its own: binding fails while another socket listens on
// that port, instead of sharing it (Linux' SO_REUSEPORT) or taking it over (Windows'
// SO_REUSEADDR). A port left in TIME_WAIT by an earlier run may still be reused. `socket`
// is the system's socket handle.
void makeListenerExclusive(std::uintptr_t socket);

}  // namespace tarnwick::platform
