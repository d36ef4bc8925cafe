// The bump resource hands out aligned, disjoint blocks from growing chunks, reuses freed blocks of
// a size class, passes large blocks to the heap, and gives everything back at once; under
// AddressSanitizer a read of memory it took back is reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "support/bump_resource.h"

#if defined(__SANITIZE_ADDRESS__)
#define BUMP_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BUMP_TEST_ASAN 1
#endif
#endif

namespace bump_resource_test_file {
namespace {

struct Request {
  std::size_t bytes;
  std::size_t align;
};

// Small, class-edge, largest-class-edge, large and over-aligned requests.
constexpr std::size_t largest = support::BumpResource::largest_class;
constexpr Request requests[] = {{0, 1},       {1, 1},    {8, 8},        {15, 4},          {16, 16},
                                {17, 8},      {24, 8},   {255, 8},      {256, 16},        {257, 8},
                                {511, 8},     {512, 16}, {largest, 16}, {largest + 1, 8}, {32768, 16},
                                {100000, 16}, {48, 64},  {64, 128},     {5000, 256}};

TEST(BumpResource, BlocksAreAlignedDisjointAndKeepWhatIsWritten) {
  support::BumpResource resource;
  struct Block {
    unsigned char* at;
    Request request;
  };
  std::vector<Block> blocks;
  // Enough rounds to cross several chunks of every size.
  for (int round = 0; round < 60; ++round) {
    for (const Request& request : requests) {
      auto* at = static_cast<unsigned char*>(resource.allocate(request.bytes, request.align));
      ASSERT_EQ(reinterpret_cast<std::uintptr_t>(at) % request.align, 0u) << request.bytes << " " << request.align;
      std::memset(at, static_cast<int>(blocks.size() & 0xFF), request.bytes);
      blocks.push_back({at, request});
    }
  }
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const Block& block = blocks[i];
    for (std::size_t j = 0; j < block.request.bytes; ++j)
      ASSERT_EQ(block.at[j], static_cast<unsigned char>(i & 0xFF)) << "block " << i << " byte " << j;
  }
  std::vector<Block> sorted = blocks;
  std::sort(sorted.begin(), sorted.end(), [](const Block& a, const Block& b) { return a.at < b.at; });
  for (std::size_t i = 1; i < sorted.size(); ++i)
    ASSERT_LE(sorted[i - 1].at + sorted[i - 1].request.bytes, sorted[i].at) << i;
  for (const Block& block : blocks) resource.deallocate(block.at, block.request.bytes, block.request.align);
}

TEST(BumpResource, FreedBlocksServeTheirClassAgainAndLargeOnesGoBack) {
  support::BumpResource resource;
  // A freed small block is the next one handed out for any size of its class, and only for that
  // class.
  void* a = resource.allocate(40, 8);
  resource.deallocate(a, 40, 8);
  EXPECT_EQ(resource.allocate(33, 8), a);
  void* b = resource.allocate(300, 8);
  resource.deallocate(b, 300, 8);
  EXPECT_NE(resource.allocate(100, 8), b);
  EXPECT_EQ(resource.allocate(512, 8), b);

  // A large block is held only while it is in use.
  const std::size_t before = resource.bytes_held();
  void* large = resource.allocate(1 << 20, 16);
  EXPECT_GE(resource.bytes_held(), before + (1 << 20));
  resource.deallocate(large, 1 << 20, 16);
  EXPECT_EQ(resource.bytes_held(), before);

  // Temporaries freed as they go do not grow what is held.
  for (int i = 0; i < 10000; ++i) {
    void* temporary = resource.allocate(64, 8);
    resource.deallocate(temporary, 64, 8);
  }
  EXPECT_EQ(resource.bytes_held(), before);
}

TEST(BumpResource, ReleaseGivesEverythingBackAndTheResourceServesAgain) {
  support::BumpResource resource;
  for (int i = 0; i < 1000; ++i) static_cast<void>(resource.allocate(1000, 8));
  static_cast<void>(resource.allocate(1 << 18, 64));  // a large block never freed
  EXPECT_GE(resource.bytes_held(), 1000u * 1000u);
  resource.release();
  EXPECT_EQ(resource.bytes_held(), 0u);
  auto* again = static_cast<char*>(resource.allocate(24, 8));
  std::memcpy(again, "still usable", 13);
  EXPECT_STREQ(again, "still usable");
}

TEST(BumpResource, ServesStandardContainers) {
  support::BumpResource resource;
  std::pmr::vector<std::pmr::string> strings(&resource);
  std::pmr::unordered_map<int, std::pmr::vector<int>> table(&resource);
  for (int i = 0; i < 20000; ++i) {
    strings.emplace_back(std::to_string(i) + " a string long enough to leave the inline buffer");
    table[i % 997].push_back(i);
  }
  table.erase(3);
  for (int i = 0; i < 20000; ++i)
    ASSERT_EQ(std::string_view(strings[i]), std::to_string(i) + " a string long enough to leave the inline buffer");
  EXPECT_EQ(table.size(), 996u);
  EXPECT_FALSE(table.contains(3));
  EXPECT_EQ(table.at(5).size(), 21u);
  EXPECT_EQ(table.at(5)[20], 5 + 20 * 997);
}

#ifdef BUMP_TEST_ASAN
// Reads through a volatile pointer, so the read is not optimised away.
int read(const int* at) { return *static_cast<const volatile int*>(at); }

TEST(BumpResourceDeathTest, ReadsOfMemoryTakenBackAreReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        support::BumpResource resource;
        auto* value = static_cast<int*>(resource.allocate(sizeof(int), alignof(int)));
        *value = 7;
        resource.release();
        std::exit(read(value));
      },
      "AddressSanitizer: .*use-after");
  EXPECT_DEATH(
      {
        support::BumpResource resource;
        auto* value = static_cast<int*>(resource.allocate(64, alignof(int)));
        resource.deallocate(value, 64, alignof(int));
        std::exit(read(value + 4));
      },
      "AddressSanitizer: use-after-poison");
  EXPECT_DEATH(
      {
        support::BumpResource resource;
        auto* value = static_cast<int*>(resource.allocate(16, alignof(int)));
        std::exit(read(value + 4));  // past the block, in the rest of the chunk
      },
      "AddressSanitizer: use-after-poison");
}
#endif

}  // namespace
}  // namespace bump_resource_test_file
