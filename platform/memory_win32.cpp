// memory_win32.cpp - blocks from VirtualAlloc, which hands out zeroed memory aligned to 64 KiB;
// a block is aligned further by reserving more and committing the aligned part.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstdint>
#include <new>

#include "platform/memory.h"

namespace vestral::platform {

void* AllocateBlock(std::size_t size) {
  void* reserved = VirtualAlloc(nullptr, size + kLargePageSize, MEM_RESERVE, PAGE_NOACCESS);
  if (reserved == nullptr) throw std::bad_alloc();
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(reserved);
  const std::uintptr_t aligned =
      (start + kLargePageSize - 1) & ~(std::uintptr_t{kLargePageSize} - 1);
  void* block = VirtualAlloc(reinterpret_cast<void*>(aligned), size, MEM_COMMIT, PAGE_READWRITE);
  if (block == nullptr) {
    VirtualFree(reserved, 0, MEM_RELEASE);
    throw std::bad_alloc();
  }
  return block;
}

// A large block stands inside a larger reservation, which goes back whole.
void FreeBlock(void* block, std::size_t) {
  MEMORY_BASIC_INFORMATION region;
  if (VirtualQuery(block, &region, sizeof region) == 0) return;
  VirtualFree(region.AllocationBase, 0, MEM_RELEASE);
}

}  // namespace vestral::platform
