#pragma once

#include <cstddef>

namespace tarnwick::platform {

// Readies the heap of a short-lived program that builds large trees and then exits: the
// heap grows in steps of `growthStep` bytes (and keeps what it has grown to), and on Linux
// the step now taken is backed by huge pages where the system hands them out on request,
// so touching fresh memory costs a few page faults instead of one for every 4 KiB. Memory
// that is never touched is never resident. Call once, early, before the program's bulk
// work; a no-op where the system gives no such control.
void prepareHeapForBulkWork(std::size_t growthStep);

}  // namespace tarnwick::platform
