#include "support/memory/memory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace support::memory {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Address space only: pages count towards the resident size when touched.
constexpr std::size_t kReserve = std::size_t{512} << 20;
constexpr std::size_t kDefaultTopPad = std::size_t{128} << 10;

}  // namespace

void prepare_heap() {
  // Keep mid-sized blocks (long vectors, strings) in the advised heap, and
  // never hand the reserved top back on a free.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_TOP_PAD, int(kReserve));
  // A block larger than the heap's free top forces one growth by the pad.
  void* probe = std::malloc(std::size_t{1} << 20);
  mallopt(M_TOP_PAD, int(kDefaultTopPad));
  if (!probe) return;
  const auto low = reinterpret_cast<std::uintptr_t>(probe);
  std::free(probe);
  void* top = sbrk(0);
  if (top == reinterpret_cast<void*>(-1)) return;
  const auto high = reinterpret_cast<std::uintptr_t>(top);
  const std::uintptr_t start = (low + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
  // The probe may have come from a mapping of its own rather than the heap
  // (a refused growth); then its address says nothing about the heap's range.
  if (high <= start || high - low > 2 * kReserve) return;
  madvise(reinterpret_cast<void*>(start), high - start, MADV_HUGEPAGE);
}

void advise_huge_pages(void* start, std::size_t bytes) {
  // Only a block of several huge pages is advised, and only the whole huge
  // pages inside it.
  if (bytes < 4 * kHugePage) return;
  const auto data = reinterpret_cast<std::uintptr_t>(start);
  const std::uintptr_t begin = (data + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
  const std::uintptr_t end = (data + bytes) & ~std::uintptr_t{kHugePage - 1};
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace support::memory
