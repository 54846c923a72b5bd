// memory_posix.cpp - blocks from mmap, aligned so that transparent huge pages can back them.
#include <sys/mman.h>

#include <cstdint>
#include <new>

#include "platform/memory.h"

namespace vestral::platform {

void* AllocateBlock(std::size_t size) {
  // Room to cut an aligned block out of, the rest given back at once.
  const std::size_t mapped = size + kLargePageSize;
  void* region = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (region == MAP_FAILED) throw std::bad_alloc();
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(region);
  const std::uintptr_t aligned =
      (start + kLargePageSize - 1) & ~(std::uintptr_t{kLargePageSize} - 1);
  if (aligned > start) munmap(region, aligned - start);
  const std::uintptr_t end = aligned + size;
  if (start + mapped > end) munmap(reinterpret_cast<void*>(end), start + mapped - end);
  void* block = reinterpret_cast<void*>(aligned);
#if defined(MADV_HUGEPAGE)
  // Only advice: without large pages the block works all the same.
  madvise(block, size, MADV_HUGEPAGE);
#endif
  return block;
}

void FreeBlock(void* block, std::size_t size) { munmap(block, size); }

}  // namespace vestral::platform
