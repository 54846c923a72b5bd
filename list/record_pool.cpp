// record_pool.cpp - memory for records: large blocks from the system, cut into record-sized slots.
//
// Slots of deleted records are kept on a free list and handed out again first; blocks stay for
// the whole run. One lock guards it all: records are made and deleted by the passes' own thread,
// so the lock is never contended, and it keeps the pool safe for any caller.
#include <mutex>
#include <new>

#include "list/list_record.h"
#include "platform/compiler.h"
#include "platform/memory.h"

namespace vestral {
namespace {

constexpr std::size_t kSlotAlignment = alignof(std::max_align_t);
constexpr std::size_t kSlotSize =
    (sizeof(ListRecord) + kSlotAlignment - 1) / kSlotAlignment * kSlotAlignment;
static_assert(alignof(ListRecord) <= kSlotAlignment);
// Blocks grow from a few records' worth to large pages: a small run maps little memory, a large
// one few blocks.
constexpr std::size_t kFirstBlockSize = std::size_t{64} << 10;
constexpr std::size_t kLargestBlockSize = 2 * platform::kLargePageSize;
static_assert(kFirstBlockSize >= kSlotSize);

struct FreeSlot {
  FreeSlot* next;
};

std::mutex poolMutex;
FreeSlot* freeSlots = nullptr;
unsigned char* unused = nullptr;  // the part of the newest block not handed out yet
unsigned char* unusedEnd = nullptr;
std::size_t nextBlockSize = kFirstBlockSize;

void* TakeSlot() {
  std::lock_guard<std::mutex> lock(poolMutex);
  if (freeSlots != nullptr) {
    FreeSlot* slot = freeSlots;
    freeSlots = slot->next;
    return slot;
  }
  if (unused == unusedEnd) {
    unsigned char* block = static_cast<unsigned char*>(platform::AllocateBlock(nextBlockSize));
    if (block == nullptr) return nullptr;
    unused = block;
    unusedEnd = block + nextBlockSize / kSlotSize * kSlotSize;
    if (nextBlockSize < kLargestBlockSize) nextBlockSize *= 2;
  }
  void* slot = unused;
  unused += kSlotSize;
  return slot;
}

void GiveBack(void* record) {
  if (record == nullptr) return;
  std::lock_guard<std::mutex> lock(poolMutex);
  FreeSlot* slot = static_cast<FreeSlot*>(record);
  slot->next = freeSlots;
  freeSlots = slot;
}

}  // namespace

// Only records themselves come here: nothing derives from ListRecord.
void* ListRecord::operator new(std::size_t size, const std::nothrow_t& tag) noexcept {
  if (VESTRAL_ADDRESS_SANITIZER) return ::operator new(size, tag);
  return TakeSlot();
}

void* ListRecord::operator new(std::size_t size) {
  void* record = operator new(size, std::nothrow);
  if (record == nullptr) throw std::bad_alloc();
  return record;
}

void ListRecord::operator delete(void* record) noexcept {
  if (VESTRAL_ADDRESS_SANITIZER) {
    ::operator delete(record);
  } else {
    GiveBack(record);
  }
}

void ListRecord::operator delete(void* record, const std::nothrow_t&) noexcept {
  operator delete(record);
}

}  // namespace vestral
