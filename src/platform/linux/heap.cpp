#include "platform/heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace tarnwick::platform {
namespace {

std::size_t prepared = 0;

}  // namespace

void prepareHeapForBulkWork(std::size_t bytes) {
  // The allocator takes its step as an int.
  bytes = std::min<std::size_t>(bytes, std::size_t{1} << 30);
  if (bytes <= prepared) return;
  if (prepared == 0) {
    // Large blocks come from the heap as well, rather than each from fresh small pages of
    // its own, and the heap never shrinks.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, -1);
  }
  prepared = bytes;
  // Whenever the heap runs out it grows by the request plus this step.
  if (mallopt(M_TOP_PAD, static_cast<int>(bytes)) != 1) return;
  const std::size_t freeAtTop = mallinfo2().keepcost;
  if (freeAtTop >= bytes) return;

  // Take the step now, so that all of it can be marked for huge pages while nothing in it
  // has been touched yet: a block larger than what is free at the top forces the growth,
  // and freed it joins the top again. (Held in a volatile, or the compiler drops the
  // unused pair of calls.)
  const auto before = reinterpret_cast<std::uintptr_t>(sbrk(0));
  void* volatile block = std::malloc(freeAtTop + 4096);
  const auto after = reinterpret_cast<std::uintptr_t>(sbrk(0));
  std::free(block);
  if (after <= before) {
    // The system refused that much at once (strict overcommit, say): grow in small steps
    // again rather than ask for the large one at every growth.
    mallopt(M_TOP_PAD, 128 * 1024);
    return;
  }

  // Transparent huge pages in "madvise" mode serve only ranges marked so; in "always" mode
  // the mark changes nothing and in "never" mode it is ignored.
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t start = (before + page - 1) & ~(page - 1);
  if (start < after) madvise(reinterpret_cast<void*>(start), after - start, MADV_HUGEPAGE);
}

void prepareHeapForLongRun() { mallopt(M_ARENA_MAX, 1); }

}  // namespace tarnwick::platform
