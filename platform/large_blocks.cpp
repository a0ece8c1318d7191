/*
 * Hands out big blocks as anonymous mappings, advised for huge pages, and smaller ones from the
 * heap; on Windows every size comes from the heap. FreeLargeBlock must be given the size the block
 * was allocated with, since that size picks both the path and the rounding.
 */
#include "platform/large_blocks.h"

#include <new>

#ifndef _WIN32
#include <sys/mman.h>
#endif

#ifdef _WIN32

void* AllocateLargeBlock(size_t bytes) { return ::operator new(bytes, std::nothrow); }
void FreeLargeBlock(void* block, size_t) { ::operator delete(block); }

#else

namespace {

// Below this, the C library's heap serves better.
constexpr size_t kLargeBlock = size_t{4} << 20;
constexpr size_t kLargePage = size_t{2} << 20;

}  // namespace

void* AllocateLargeBlock(size_t bytes) {
  if (bytes < kLargeBlock) return ::operator new(bytes, std::nothrow);
  // Rounds up to whole 2 MiB pages, so a 5 MiB request maps 6 MiB.
  const size_t rounded = (bytes + kLargePage - 1) / kLargePage * kLargePage;
  void* block = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
  madvise(block, rounded, MADV_HUGEPAGE);
#endif
  return block;
}

void FreeLargeBlock(void* block, size_t bytes) {
  if (bytes < kLargeBlock) {
    ::operator delete(block);
    return;
  }
  munmap(block, (bytes + kLargePage - 1) / kLargePage * kLargePage);
}

#endif
