#pragma once

#include <cstddef>

namespace tarnwick::platform {

// Readies the heap of a short-lived program that is about to build `bytes` or so of trees
// and text and then exit. On Linux the heap takes that much address space in one step,
// marked for huge pages where the system hands them out on request, so touching fresh
// memory costs a fault for every 2 MiB instead of every 4 KiB; every block, large ones
// too, comes from that heap, and nothing is handed back before exit. Memory that is never
// touched is never resident. May be called again when a larger need becomes known (a
// smaller one changes nothing); call from one thread, before the bulk work. A no-op where
// the system gives no such control.
void prepareHeapForBulkWork(std::size_t bytes);

// Readies the heap of a long-running program whose threads mostly wait: all threads share
// one heap instead of each busy thread taking an arena of its own (on Linux every arena
// reserves 64 MiB of address space and keeps its own free pages resident). Call first
// thing in main, before any thread starts. A no-op where the system gives no such control.
void prepareHeapForLongRun();

}  // namespace tarnwick::platform
