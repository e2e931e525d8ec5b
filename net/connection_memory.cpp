// Blocks are mapped 64 KB aligned, so a pointer finds its block by masking. Each thread cuts allocations off
// the front of its current block; a block counts what is alive in it, plus one while it is some thread's
// current block, and whoever brings that count to zero unmaps it (or keeps it as the one spare).
#include "net/connection_memory.hpp"

#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <atomic>
#include <cstdint>
#include <new>

namespace quillmote::ConnectionMemory {

namespace {

constexpr std::size_t blockSize = std::size_t{64} * 1024;
constexpr std::size_t grain = alignof(std::max_align_t);
constexpr std::size_t largest = blockSize / 4;

struct alignas(std::max_align_t) Block {
  std::atomic<std::size_t> alive{1};  // the one is for the thread filling it
};

std::atomic<std::size_t> blocks{0};

// The leak checker of sanitizer builds looks for pointers in the heap, not in mappings of our own: what a
// block holds (a record's buffer, its key share) would look leaked at exit while the record lives.
void watchForPointers(void* block) {
#if defined(__SANITIZE_ADDRESS__)
  __lsan_register_root_region(block, blockSize);
#else
  (void)block;
#endif
}

void stopWatching(void* block) {
#if defined(__SANITIZE_ADDRESS__)
  __lsan_unregister_root_region(block, blockSize);
#else
  (void)block;
#endif
}

std::size_t offsetInBlock(const void* pointer) {
  return reinterpret_cast<std::uintptr_t>(pointer) & (blockSize - 1);
}
// One emptied block kept for the next one needed, so that steady traffic maps nothing.
std::atomic<Block*> spare{nullptr};

Block* mapBlock() {
  if (Block* kept = spare.exchange(nullptr, std::memory_order_acquire)) {
    kept->alive.store(1, std::memory_order_relaxed);
    return kept;
  }
  // Twice the size, then the unaligned ends unmapped again.
  void* mapped = ::mmap(nullptr, 2 * blockSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  char* const start = static_cast<char*>(mapped);
  const std::size_t misalignment = offsetInBlock(start);
  const std::size_t before = misalignment == 0 ? 0 : blockSize - misalignment;
  char* const aligned = start + before;
  if (before > 0) ::munmap(start, before);
  ::munmap(aligned + blockSize, blockSize - before);
  blocks.fetch_add(1, std::memory_order_relaxed);
  watchForPointers(aligned);
  return new (aligned) Block;
}

void release(Block* block) noexcept {
  if (block->alive.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  Block* none = nullptr;
  if (spare.compare_exchange_strong(none, block, std::memory_order_release, std::memory_order_relaxed))
    return;
  block->~Block();
  stopWatching(block);
  ::munmap(block, blockSize);
  blocks.fetch_sub(1, std::memory_order_relaxed);
}

// The block this thread fills; let go of when the thread ends.
struct Filling {
  Block* block = nullptr;
  std::size_t used = 0;

  Filling() = default;
  Filling(const Filling&) = delete;
  Filling& operator=(const Filling&) = delete;
  ~Filling() {
    if (block != nullptr) release(block);
  }
};

thread_local Filling filling;

std::size_t rounded(std::size_t size) {
  return (size + grain - 1) / grain * grain;
}

}  // namespace

void* allocate(std::size_t size) {
  if (size > largest) return ::operator new(size);
  const std::size_t need = rounded(size == 0 ? 1 : size);
  if (filling.block == nullptr || filling.used + need > blockSize) {
    Block* fresh = mapBlock();
    if (filling.block != nullptr) release(filling.block);
    filling.block = fresh;
    filling.used = rounded(sizeof(Block));
  }
  void* pointer = reinterpret_cast<char*>(filling.block) + filling.used;
  filling.used += need;
  filling.block->alive.fetch_add(1, std::memory_order_relaxed);
  return pointer;
}

void deallocate(void* pointer, std::size_t size) noexcept {
  if (pointer == nullptr) return;
  if (size > largest) {
    ::operator delete(pointer);
    return;
  }
  char* const inside = static_cast<char*>(pointer);
  release(std::launder(reinterpret_cast<Block*>(inside - offsetInBlock(inside))));
}

std::size_t blocksInUse() noexcept {
  return blocks.load(std::memory_order_relaxed);
}

}  // namespace quillmote::ConnectionMemory
