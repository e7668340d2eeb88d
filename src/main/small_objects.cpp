// The executable's `operator new` and `operator delete`. Syntax trees, types
// and Python trees are millions of blocks of a few dozen bytes, made and freed
// one at a time; through the C allocator that was a fifth of a compile. Here a
// block of up to 256 bytes comes from one of sixteen size classes: each class
// has its own range of a single reserved address span, a free list, and a
// bump pointer into the untouched rest of its range, so both operations are a
// few instructions and `delete` finds a block's class from its address alone.
// Larger blocks, and every block once a class's range is used up or the span
// could not be reserved, go to the C allocator.
//
// The process is single-threaded (the servers run their workers as child
// processes), so the classes take no lock. Sanitizer builds keep the C
// library's operators, whose checks they rely on.

#if !defined(__SANITIZE_ADDRESS__)

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t kGranule = 16;  // also the alignment of every block
constexpr std::size_t kClasses = 16;  // blocks of 16, 32, ..., 256 bytes
constexpr std::size_t kLargestSmall = kGranule * kClasses;
// Address space only: pages count towards the resident size when touched.
constexpr std::size_t kClassRange = std::size_t{1} << 30;
constexpr std::size_t kSpan = kClassRange * kClasses;

struct FreeBlock {
  FreeBlock* next;
};

struct SizeClass {
  FreeBlock* free = nullptr;
  char* bump = nullptr;
  char* end = nullptr;
};

// Zero-initialised before any constructor runs, so blocks can be asked for
// during static initialisation.
SizeClass classes[kClasses];
std::uintptr_t span_start = 0;  // 0: not reserved (yet, or refused)
bool reserve_tried = false;

void reserve_span() {
  reserve_tried = true;
  void* span = mmap(nullptr, kSpan, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (span == MAP_FAILED) return;
  span_start = reinterpret_cast<std::uintptr_t>(span);
  // Huge pages turn the first touch of every 4 KiB into one fault per 2 MiB.
  madvise(span, kSpan, MADV_HUGEPAGE);
  for (std::size_t i = 0; i < kClasses; ++i) {
    classes[i].bump = static_cast<char*>(span) + i * kClassRange;
    classes[i].end = classes[i].bump + kClassRange;
  }
}

void* from_c_library(std::size_t size) {
  for (;;) {
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

}  // namespace

void* operator new(std::size_t size) {
  if (size <= kLargestSmall) {
    const std::size_t index = size == 0 ? 0 : (size - 1) / kGranule;
    SizeClass& c = classes[index];
    if (FreeBlock* block = c.free) {
      c.free = block->next;
      return block;
    }
    const std::size_t block_size = (index + 1) * kGranule;
    if (!reserve_tried) reserve_span();
    if (std::size_t(c.end - c.bump) >= block_size) {
      void* block = c.bump;
      c.bump += block_size;
      return block;
    }
  }
  return from_c_library(size);
}

void operator delete(void* block) noexcept {
  const auto address = reinterpret_cast<std::uintptr_t>(block);
  if (span_start != 0 && address - span_start < kSpan) {
    SizeClass& c = classes[(address - span_start) / kClassRange];
    auto* freed = static_cast<FreeBlock*>(block);
    freed->next = c.free;
    c.free = freed;
    return;
  }
  std::free(block);
}

void operator delete(void* block, std::size_t) noexcept { operator delete(block); }

#endif
