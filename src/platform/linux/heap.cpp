#include "platform/heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace tarnwick::platform {

void prepareHeapForBulkWork(std::size_t growthStep) {
  // Each time the heap runs out it grows by the request plus this step, and a free never
  // hands memory back while less than twice the step lies unused at its top.
  // Blocks up to the step (at most what the allocator allows) come from the heap too, instead
  // of each from fresh pages of its own.
  constexpr std::size_t kLargestHeapBlock = 32 * 1024 * 1024;
  if (growthStep == 0 || growthStep > kLargestHeapBlock * 16) return;
  if (mallopt(M_TOP_PAD, static_cast<int>(growthStep)) != 1) return;
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(growthStep * 2));
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(growthStep < kLargestHeapBlock ? growthStep : kLargestHeapBlock));

  // Take the first step now, so that the whole of it can be marked for huge pages while
  // nothing in it has been touched yet. A block larger than what remains free at the top
  // forces the growth; freed, it joins the top again. (Held in a volatile, or the compiler
  // drops the unused pair of calls.)
  auto before = reinterpret_cast<std::uintptr_t>(sbrk(0));
  void* volatile block = std::malloc(mallinfo2().keepcost + 4096);
  auto after = reinterpret_cast<std::uintptr_t>(sbrk(0));
  std::free(block);
  if (after <= before) return;

  // Transparent huge pages in "madvise" mode serve only ranges marked so; in "always" mode
  // the mark changes nothing and in "never" mode it is ignored.
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  std::uintptr_t start = (before + page - 1) & ~(page - 1);
  if (start < after) madvise(reinterpret_cast<void*>(start), after - start, MADV_HUGEPAGE);
}

}  // namespace tarnwick::platform
