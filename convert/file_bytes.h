// Whole files held in memory: bytes that are not zeroed when the buffer
// grows, since whoever fills it writes every one of them, and zeroing a
// frame's worth first costs as much again. Blocks of a frame's size come
// from the system in large pages where it has them.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "platform/large_blocks.h"

template <typename T>
struct UninitializedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  T* allocate(size_t count) {
    void* block = AllocateLargeBlock(count * sizeof(T));
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* block, size_t count) noexcept { FreeLargeBlock(block, count * sizeof(T)); }
  template <typename U>
  UninitializedAllocator(const UninitializedAllocator<U>&) {}
  template <typename U>
  void construct(U* place) noexcept {
    ::new (static_cast<void*>(place)) U;
  }
  template <typename U, typename... Arguments>
  void construct(U* place, Arguments&&... arguments) {
    ::new (static_cast<void*>(place)) U(std::forward<Arguments>(arguments)...);
  }
};
using FileBytes = std::vector<uint8_t, UninitializedAllocator<uint8_t>>;
