// The executable's operator new and delete (linked into this test binary as
// into `orvel`): blocks are aligned and disjoint, a freed small block is
// handed out again for its size class, the pages of freed blocks serve other
// classes, large blocks are unmapped when freed, and odd requests still work.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

bool aligned16(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % 16 == 0; }

TEST(SmallObjects, BlocksOfEverySizeAreAlignedAndDisjoint) {
  std::vector<std::pair<unsigned char*, std::size_t>> blocks;
  for (std::size_t size = 0; size <= 600; ++size) {
    auto* block = static_cast<unsigned char*>(::operator new(size));
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(aligned16(block)) << "size " << size;
    std::memset(block, int(size % 251), size);
    blocks.emplace_back(block, size);
  }
  // Every block still holds its own pattern: none overlapped another.
  for (const auto& [block, size] : blocks) {
    for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(block[i], size % 251) << "size " << size;
  }
  for (const auto& [block, size] : blocks) ::operator delete(block, size);
}

#if !defined(__SANITIZE_ADDRESS__)
TEST(SmallObjects, FreedBlockIsReusedWithinItsClass) {
  void* first = ::operator new(40);
  ::operator delete(first);
  // 33 to 48 bytes share a class: the block just freed comes back.
  void* again = ::operator new(48);
  EXPECT_EQ(again, first);
  // Another class does not take it.
  void* other = ::operator new(64);
  EXPECT_NE(other, first);
  ::operator delete(again, 48);
  ::operator delete(other, 64);
}
#endif

#if !defined(__SANITIZE_ADDRESS__)
TEST(SmallObjects, PagesOfFreedBlocksServeOtherClasses) {
  // Several 64 KiB pages of 48-byte blocks, all freed ...
  // (The bookkeeping here is in large blocks, off those pages.)
  std::vector<void*> small;
  small.reserve(6000);
  for (int i = 0; i < 6000; ++i) small.push_back(::operator new(48));
  std::vector<std::uintptr_t> pages;
  pages.reserve(small.size());
  for (void* p : small) pages.push_back(reinterpret_cast<std::uintptr_t>(p) >> 16);
  std::sort(pages.begin(), pages.end());
  for (void* p : small) ::operator delete(p, 48);
  // ... are handed to a class of another size, which writes over them.
  std::vector<unsigned char*> large;
  large.reserve(3000);
  std::size_t on_freed_pages = 0;
  for (int i = 0; i < 3000; ++i) {
    auto* p = static_cast<unsigned char*>(::operator new(200));
    std::memset(p, i % 251, 200);
    large.push_back(p);
    if (std::binary_search(pages.begin(), pages.end(), reinterpret_cast<std::uintptr_t>(p) >> 16))
      ++on_freed_pages;
  }
  EXPECT_GT(on_freed_pages, 1000u);
  for (int i = 0; i < 3000; ++i) {
    for (int j = 0; j < 200; ++j) ASSERT_EQ(large[i][j], i % 251) << i;
  }
  for (unsigned char* p : large) ::operator delete(p);
}

// Whether any byte of [p, p + size) is mapped.
bool mapped(void* p, std::size_t size) {
  const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> residency((size + page - 1) / page);
  return mincore(p, size, residency.data()) == 0 || errno != ENOMEM;
}

TEST(SmallObjects, LargeBlocksAreUnmappedWhenFreed) {
  for (std::size_t size : {std::size_t{1} << 20, std::size_t{5} << 20, (std::size_t{3} << 20) + 7}) {
    auto* sized = static_cast<unsigned char*>(::operator new(size));
    auto* unsized = static_cast<unsigned char*>(::operator new(size));
    std::memset(sized, 1, size);
    std::memset(unsized, 2, size);
    EXPECT_EQ(sized[size - 1], 1);
    EXPECT_EQ(unsized[size - 1], 2);
    EXPECT_TRUE(mapped(sized, size));
    ::operator delete(sized, size);
    ::operator delete(unsized);
    EXPECT_FALSE(mapped(sized, size)) << size;
    EXPECT_FALSE(mapped(unsized, size)) << size;
  }
  // Below the threshold a block stays with the C heap, freed by either form.
  void* mid = ::operator new(4096);
  ::operator delete(mid, 4096);
  mid = ::operator new(4096);
  ::operator delete(mid);
}
#endif

TEST(SmallObjects, ContainersGrowAcrossClassesAndBeyond) {
  std::string text;
  std::vector<std::unique_ptr<int>> owned;
  for (int i = 0; i < 100000; ++i) {
    text += char('a' + i % 26);
    owned.push_back(std::make_unique<int>(i));
  }
  ASSERT_EQ(text.size(), 100000u);
  EXPECT_EQ(text[26 * 1000 + 3], 'd');
  long sum = 0;
  for (const auto& p : owned) sum += *p;
  EXPECT_EQ(sum, 100000L * 99999 / 2);
  int* array = new int[1000]();
  EXPECT_EQ(array[999], 0);
  delete[] array;
  int* none = new (std::nothrow) int(7);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(*none, 7);
  delete none;
}

}  // namespace
