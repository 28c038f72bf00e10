#include "platform/standard_streams.h"

namespace tarnwick::platform {

// POSIX streams have no text mode.
void useBinaryStandardStreams() {}

}  // namespace tarnwick::platform
