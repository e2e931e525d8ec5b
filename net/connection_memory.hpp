#pragma once
// Memory for what a connection holds while it waits for its request: its record, its timeout and the
// operations Asio keeps pending for it. It comes from 64 KB blocks of this allocator's own, each filled by
// one thread from front to back and given back to the system the moment the last thing in it is freed (one
// emptied block is kept for the next one needed). So a crowd of connections that came and went leaves next
// to nothing resident behind; from the general heap the same memory stayed, pinned between the reactor's own
// per-socket records, which it never frees.
// allocate() and deallocate() are safe on any thread; memory may be freed on a thread other than its own.

#include <cstddef>

namespace quillmote::ConnectionMemory {

// size bytes aligned to at most alignof(std::max_align_t); sizes over a quarter block come from the general
// heap. Throws std::bad_alloc.
[[nodiscard]] void* allocate(std::size_t size);
// Gives back what allocate(size) returned, with the same size.
void deallocate(void* pointer, std::size_t size) noexcept;

// The blocks mapped now, all threads together, the spare included (tests and benchmarks).
[[nodiscard]] std::size_t blocksInUse() noexcept;

// A standard allocator over the above, for std::allocate_shared and Asio's handler memory.
template <class T>
struct Allocator {
  using value_type = T;

  Allocator() noexcept = default;
  template <class U>
  explicit(false) Allocator(const Allocator<U>& /*other*/) noexcept {}

  [[nodiscard]] T* allocate(std::size_t count) {
    return static_cast<T*>(ConnectionMemory::allocate(count * sizeof(T)));
  }
  void deallocate(T* pointer, std::size_t count) noexcept {
    ConnectionMemory::deallocate(pointer, count * sizeof(T));
  }

  template <class U>
  bool operator==(const Allocator<U>& /*other*/) const noexcept {
    return true;
  }
};

}  // namespace quillmote::ConnectionMemory
