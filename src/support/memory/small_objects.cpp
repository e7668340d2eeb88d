// The replacement `operator new` and `operator delete` (why, and who links
// them: memory.h). A block of up to 256 bytes comes from one of sixteen size
// classes. A single reserved address span is cut into 64 KiB pages; a page
// serves one class at a time, with a free list of its own and a bump pointer
// into its untouched rest, and `delete` finds a block's page from its address
// alone. A page whose blocks are all freed goes back to a common stack of
// empty pages that every class draws on, so what one phase frees (the
// checker's types) serves the blocks of another (the lowering's Python tree)
// without growing the resident size. Blocks of 1 MiB and more (the token
// list, large tables and the lists that grow by doubling) are mapped on their
// own and unmapped when freed, so that they stop counting towards the
// resident size the moment they are dropped (the C heap keeps what it frees,
// in holes that the next, larger block of a doubling list does not fit).
// Other larger blocks, and every block once the span is used up or could not
// be reserved, go to the C allocator.
//
// Only one thread of the process uses them (the servers run their workers
// as child processes, and the language server's input thread takes its
// memory from the C library alone), so the classes take no lock.

// Under AddressSanitizer the file is empty: its own operators check blocks.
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
constexpr unsigned kPageShift = 16;
constexpr std::size_t kPageSize = std::size_t{1} << kPageShift;
// Address space only: pages count towards the resident size when touched.
constexpr std::size_t kSpan = std::size_t{1} << 34;
constexpr std::size_t kPageCount = kSpan >> kPageShift;

struct FreeBlock {
  FreeBlock* next;
};

// The state of one page of the span. A page is on its class's list of
// pages with room exactly when it has a freed block or untouched room left.
struct Page {
  FreeBlock* free;
  char* bump;
  char* end;    // where the room for whole blocks ends
  Page* prev;   // on the class's list; `next` also links the empty stack
  Page* next;
  std::uint32_t live;
  std::uint32_t block_size;
  bool listed;
};

struct SizeClass {
  Page* room = nullptr;  // pages with room, the one to allocate from first
};

// Zero-initialised before any constructor runs, so blocks can be asked for
// during static initialisation. Only the entries of touched pages are ever
// touched themselves.
SizeClass classes[kClasses];
Page pages[kPageCount];
Page* empty_pages = nullptr;      // pages with no live block, any class
std::size_t fresh_page = 0;       // the first page never handed out
std::uintptr_t span_start = 0;    // 0: not reserved (yet, or refused)
bool reserve_tried = false;

void reserve_span() {
  reserve_tried = true;
  void* span = mmap(nullptr, kSpan, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (span == MAP_FAILED) return;
  span_start = reinterpret_cast<std::uintptr_t>(span);
  // Huge pages turn the first touch of every 4 KiB into one fault per 2 MiB.
  madvise(span, kSpan, MADV_HUGEPAGE);
}

// The blocks mapped on their own. There are only ever a few of them: when
// the table is full, further large blocks go to the C allocator.
constexpr std::size_t kMappedMin = std::size_t{1} << 20;
constexpr std::size_t kMappedSlots = 256;
struct Mapping {
  void* start;
  std::size_t length;
};
Mapping mappings[kMappedSlots];
std::size_t mapping_count = 0;

void* map_block(std::size_t size) {
  if (mapping_count == kMappedSlots) return nullptr;
  void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return nullptr;
  madvise(block, size, MADV_HUGEPAGE);
  mappings[mapping_count++] = Mapping{block, size};
  return block;
}

// Unmaps `block` when it is one of the mapped blocks.
bool unmap_block(void* block) {
  for (std::size_t i = 0; i < mapping_count; ++i) {
    if (mappings[i].start != block) continue;
    munmap(block, mappings[i].length);
    mappings[i] = mappings[--mapping_count];
    return true;
  }
  return false;
}

void* from_c_library(std::size_t size) {
  for (;;) {
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

void link(SizeClass& c, Page* page) {
  page->listed = true;
  page->prev = nullptr;
  page->next = c.room;
  if (c.room) c.room->prev = page;
  c.room = page;
}

void unlink(SizeClass& c, Page* page) {
  page->listed = false;
  if (page->prev) {
    page->prev->next = page->next;
  } else {
    c.room = page->next;
  }
  if (page->next) page->next->prev = page->prev;
}

// An empty page made ready for blocks of `block_size` and put on the class's
// list, or null when the span is used up or missing.
[[gnu::noinline]] Page* new_page(SizeClass& c, std::size_t block_size) {
  if (!reserve_tried) reserve_span();
  Page* page = empty_pages;
  if (page) {
    empty_pages = page->next;
  } else {
    if (span_start == 0 || fresh_page == kPageCount) return nullptr;
    page = &pages[fresh_page++];
  }
  char* start = reinterpret_cast<char*>(span_start) + std::size_t(page - pages) * kPageSize;
  page->free = nullptr;
  page->bump = start;
  page->end = start + kPageSize - kPageSize % block_size;
  page->live = 0;
  page->block_size = std::uint32_t(block_size);
  link(c, page);
  return page;
}

}  // namespace

void* operator new(std::size_t size) {
  if (size <= kLargestSmall) {
    const std::size_t index = size == 0 ? 0 : (size - 1) / kGranule;
    SizeClass& c = classes[index];
    Page* page = c.room;
    if (!page) page = new_page(c, (index + 1) * kGranule);
    if (page) {
      ++page->live;
      void* block;
      if (FreeBlock* freed = page->free) {
        page->free = freed->next;
        block = freed;
      } else {
        block = page->bump;
        page->bump += page->block_size;
      }
      if (!page->free && page->bump == page->end) unlink(c, page);
      return block;
    }
  }
  if (size >= kMappedMin) {
    if (void* block = map_block(size)) return block;
  }
  return from_c_library(size);
}

void operator delete(void* block) noexcept {
  const auto address = reinterpret_cast<std::uintptr_t>(block);
  if (span_start != 0 && address - span_start < kSpan) {
    Page* page = &pages[(address - span_start) >> kPageShift];
    SizeClass& c = classes[(page->block_size - 1) / kGranule];
    // A class keeps its only page with room even when it empties, so that a
    // block made and freed over and over does not move a page back and forth.
    if (--page->live == 0 && !(page == c.room && !page->next)) {
      // Empty: back to the common stack, for any class.
      if (page->listed) unlink(c, page);
      page->next = empty_pages;
      empty_pages = page;
      return;
    }
    auto* freed = static_cast<FreeBlock*>(block);
    freed->next = page->free;
    page->free = freed;
    if (!page->listed) link(c, page);
    return;
  }
  if (mapping_count != 0 && unmap_block(block)) return;
  std::free(block);
}

void operator delete(void* block, std::size_t size) noexcept {
  if (size > kLargestSmall && size < kMappedMin) return std::free(block);
  operator delete(block);
}

#endif
