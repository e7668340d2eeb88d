// The executable's operator new and delete (linked into this test binary as
// into `orvel`): blocks are aligned and disjoint, a freed small block is
// handed out again for its size class, and large or odd requests still work.
#include <gtest/gtest.h>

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
