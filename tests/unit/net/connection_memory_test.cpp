// The connection allocator gives its blocks back once everything in them is freed, whichever thread frees it,
// and keeps what it hands out apart and aligned.
#include "net/connection_memory.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace quillmote {
namespace {

// Enough records of a waiting connection's size to fill some thirty blocks.
constexpr int records = 10000;
constexpr std::size_t recordSize = 200;

TEST(ConnectionMemory, ACrowdFreedOnAnotherThreadLeavesAtMostTheSpareBlockMapped) {
  const std::size_t before = ConnectionMemory::blocksInUse();
  std::vector<void*> crowd;
  std::thread accepting([&] {
    for (int i = 0; i < records; ++i) {
      void* record = ConnectionMemory::allocate(recordSize);
      std::memset(record, i & 0xff, recordSize);
      crowd.push_back(record);
    }
  });
  accepting.join();  // its block is no longer being filled
  EXPECT_GE(ConnectionMemory::blocksInUse(), before + 25);
  for (void* record : crowd) ConnectionMemory::deallocate(record, recordSize);
  EXPECT_LE(ConnectionMemory::blocksInUse(), before + 1)
      << "blocks stayed mapped after all they held was freed";
}

TEST(ConnectionMemory, HandsOutSeparateAlignedMemoryOfEverySize) {
  std::vector<std::pair<unsigned char*, std::size_t>> taken;
  for (std::size_t size :
       {std::size_t{1}, std::size_t{15}, std::size_t{16}, std::size_t{17}, std::size_t{208},
        std::size_t{4000}, std::size_t{16384}, std::size_t{16385}, std::size_t{100000}}) {
    for (int copy = 0; copy < 3; ++copy) {
      auto* memory = static_cast<unsigned char*>(ConnectionMemory::allocate(size));
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory) % alignof(std::max_align_t), 0U) << size;
      std::memset(memory, static_cast<int>(taken.size()), size);
      taken.emplace_back(memory, size);
    }
  }
  // Nothing handed out overlaps anything else: each still holds its own fill.
  for (std::size_t i = 0; i < taken.size(); ++i) {
    const auto [memory, size] = taken[i];
    for (std::size_t at = 0; at < size; ++at) ASSERT_EQ(memory[at], static_cast<unsigned char>(i)) << i;
  }
  for (const auto& [memory, size] : taken) ConnectionMemory::deallocate(memory, size);
}

}  // namespace
}  // namespace quillmote
