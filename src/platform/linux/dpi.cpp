#include "platform/dpi.h"

namespace tarnwick::platform {

// Desktop environments on Linux scale through the toolkit; there is nothing to opt into.
void enableDpiAwareness() {}

}  // namespace tarnwick::platform
