// record_pool.cpp - memory for records and the characters of their text fields: large blocks
// of the run's memory, cut into slots of a few sizes.
//
// Slot sizes are multiples of 8 bytes, up to a whole text field: the alignment a record needs,
// and no coarser, because most slots hold a text of a few dozen characters and a coarser step
// would leave each of them with more unused bytes. A slot given back goes on the free list of
// its size and is handed out again first; blocks stay until the run lets go of every record at
// once, when they all go back, a few calls instead of one for every slot. Records are made and
// deleted only by the thread that runs the phases (the checksum threads read names, and make
// none), so the pool takes no lock. The sanitizer builds run the same code: AddressSanitizer is
// told which slots are handed out, so that a freed record or text that is used again, or a part
// of a block not handed out yet, is reported.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

#include "list/list_record.h"
#include "platform/memory.h"

namespace vestral {
namespace {

constexpr std::size_t kGranule = 8;
static_assert(kGranule % alignof(ListRecord) == 0);
constexpr std::size_t kSizeClasses = (kTextSize + kGranule - 1) / kGranule;
constexpr std::size_t SizeClassOf(std::size_t bytes) {
  return (bytes + kGranule - 1) / kGranule - 1;
}
static_assert(SizeClassOf(sizeof(ListRecord)) < kSizeClasses);
// A record, with the word its list's index keeps in it, fills one slot of 56 bytes.
static_assert(sizeof(ListRecord) <= 7 * kGranule);

// Blocks grow from a few records' worth to large pages: a small run maps little memory, a large
// one few blocks.
constexpr std::size_t kFirstBlockSize = std::size_t{64} << 10;
constexpr std::size_t kLargestBlockSize = 2 * platform::kLargePageSize;

struct FreeSlot {
  FreeSlot* next;
};
static_assert(sizeof(FreeSlot) <= kGranule && sizeof(void*) <= kGranule);

FreeSlot* freeSlots[kSizeClasses] = {};
// Every block begins with the address of the one made before it and its own size: the newest one
// holds them all, so that LeakSanitizer sees each of them held, whatever its slots hold.
struct BlockHeader {
  void* older;
  std::size_t size;
};
constexpr std::size_t kHeaderSize = 2 * kGranule;
static_assert(sizeof(BlockHeader) <= kHeaderSize);
void* newestBlock = nullptr;
unsigned char* unused = nullptr;  // the part of the newest block not handed out yet
unsigned char* unusedEnd = nullptr;
std::size_t nextBlockSize = kFirstBlockSize;
std::size_t slotsInUse = 0;

// A slot of at least `bytes` (1 to kTextSize); throws std::bad_alloc when memory is short.
void* TakeSlot(std::size_t bytes) {
  const std::size_t sizeClass = SizeClassOf(bytes);
  const std::size_t slotSize = (sizeClass + 1) * kGranule;
  if (FreeSlot* slot = freeSlots[sizeClass]; slot != nullptr) {
    platform::MarkInUse(slot, slotSize);
    freeSlots[sizeClass] = slot->next;
    ++slotsInUse;
    return slot;
  }
  if (static_cast<std::size_t>(unusedEnd - unused) < slotSize) {
    // The rest of the old block, less than one slot, stays unused.
    unsigned char* block =
        static_cast<unsigned char*>(platform::AllocateRunMemory(nextBlockSize, false));
    const BlockHeader header{newestBlock, nextBlockSize};
    std::memcpy(block, &header, sizeof header);
    newestBlock = block;
    platform::MarkUnused(block + kHeaderSize, nextBlockSize - kHeaderSize);
    unused = block + kHeaderSize;
    unusedEnd = block + nextBlockSize;
    if (nextBlockSize < kLargestBlockSize) nextBlockSize *= 2;
  }
  void* slot = unused;
  platform::MarkInUse(slot, slotSize);
  unused += slotSize;
  ++slotsInUse;
  return slot;
}

// Gives back a slot that TakeSlot(bytes) gave.
void GiveBack(void* slot, std::size_t bytes) {
  if (slot == nullptr) return;
  const std::size_t sizeClass = SizeClassOf(bytes);
  FreeSlot* freed = static_cast<FreeSlot*>(slot);
  freed->next = freeSlots[sizeClass];
  freeSlots[sizeClass] = freed;
  platform::MarkUnused(slot, (sizeClass + 1) * kGranule);
  --slotsInUse;
}

}  // namespace

std::size_t RecordSlotsInUse() { return slotsInUse; }

void ReleaseRecordMemory() {
  while (newestBlock != nullptr) {
    BlockHeader header;
    std::memcpy(&header, newestBlock, sizeof header);
    // Memory that the system hands out again must not be taken for slots given back.
    platform::MarkInUse(newestBlock, header.size);
    platform::FreeRunMemory(newestBlock, header.size);
    newestBlock = header.older;
  }
  std::fill(std::begin(freeSlots), std::end(freeSlots), nullptr);
  unused = unusedEnd = nullptr;
  nextBlockSize = kFirstBlockSize;
  slotsInUse = 0;
}

// Shared by every empty field; defined here and not as a literal in the header, so that no
// compiler takes a field for a known empty string.
const char kEmptyText[1] = {'\0'};

void TextField::Assign(const char* source, std::size_t length) {
  if (length >= kTextSize) length = kTextSize - 1;
  if (length == 0) {
    Clear();
    return;
  }
  char* copy = static_cast<char*>(TakeSlot(length + 1));
  std::memcpy(copy, source, length);
  copy[length] = '\0';
  Clear();
  chars = copy;
}

void TextField::Clear() {
  if (chars == kEmptyText) return;
  GiveBack(const_cast<char*>(chars), std::strlen(chars) + 1);
  chars = kEmptyText;
}

// Only records themselves come here: nothing derives from ListRecord.
void* ListRecord::operator new(std::size_t size) { return TakeSlot(size); }

void ListRecord::operator delete(void* record) noexcept { GiveBack(record, sizeof(ListRecord)); }

}  // namespace vestral
