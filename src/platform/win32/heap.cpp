#include "platform/heap.h"

namespace tarnwick::platform {

// The Windows heap grows and commits on its own terms.
void prepareHeapForBulkWork(std::size_t) {}

// Threads share the process heap already.
void prepareHeapForLongRun() {}

}  // namespace tarnwick::platform
