// record_index.h - the lookups of a record list, answered without walking it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "list/list_record.h"
#include "platform/memory.h"

namespace vestral {

// Follows the linking steps of one RecordList and finds, for a folded name (and section, path
// prefix or kind), the record nearest the list's head, as a walk from the head would. Each
// record carries an order label that grows from head to tail; records of one key are chained in
// that order, so the first match is the chain's head.
//
// Relies on a linked record's fields other than `crc` staying as they were when it was linked.
// Linked() and Unlinking() cost O(1) amortized in the common patterns (appending, prepending,
// inserting before the tail or before a record of the same name); lookups cost a hash probe.
// Memory grows with the records, about a hundred bytes each.
class RecordIndex {
 public:
  RecordIndex();
  RecordIndex(const RecordIndex&) = delete;
  RecordIndex& operator=(const RecordIndex&) = delete;

  // Makes room for one more record, so that the Linked() that follows cannot fail. Throws
  // std::bad_alloc when memory is short; the index is then unchanged.
  void Reserve();
  // Makes room at once for `records` more, so that linking them grows nothing; memory that
  // cannot be had only leaves the growing to the linking.
  void Expect(std::size_t records);
  // Takes in a record that was just linked: its `prev` and `next` are in place.
  void Linked(ListRecord* record);
  // Lets go of a linked record before it is unlinked, its neighbours still in place.
  void Unlinking(const ListRecord* record);
  // Forgets every record and gives the memory back.
  void Clear();

  ListRecord* FirstByName(const char* name) const;
  ListRecord* FirstFileByName(const char* name) const;  // kinds '+' and '=' only
  ListRecord* FirstByNameSection(const char* name, std::int32_t section) const;
  ListRecord* FirstByNamePathSection(const char* name, const char* pathPrefix,
                                     std::int32_t section) const;
  ListRecord* FirstHeader() const;
  ListRecord* LastFooter() const;

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  // The keys a record is chained under; a record is in at most one marker chain.
  enum Slot : std::uint8_t { kName, kFileName, kNameSection, kNamePathSection, kMarker, kSlots };

  struct Link {
    std::uint32_t chain = kNone;
    std::uint32_t prev = kNone;  // entries of the same chain, nearer the head and the tail
    std::uint32_t next = kNone;
  };
  struct Entry {
    ListRecord* record = nullptr;
    std::uint64_t label = 0;  // grows from head to tail
    Link links[kSlots];
  };
  struct Chain {
    std::uint64_t hash = 0;
    std::uint32_t head = kNone;
    std::uint32_t tail = kNone;
    Slot slot = kName;
  };
  struct Key {
    Slot slot;
    const char* name;
    const char* pathPrefix;
    std::int32_t section;
    std::uint64_t hash;
  };

  // Open addressing with linear probing over indices into `entries` or `chains`. Each cell keeps
  // the low half of its value's hash, so that probing and moving cells need not look further.
  struct Cell {
    std::uint32_t value = kNone;
    std::uint32_t hash = 0;
  };
  struct Table {
    std::vector<Cell, platform::LargeAllocator<Cell>> cells;
    std::size_t used = 0;
    std::size_t Mask() const { return cells.size() - 1; }
    // To `size` cells, a power of two; throws std::bad_alloc, leaving the table as it was.
    void Grow(std::size_t size);
    void Insert(std::uint64_t hash, std::uint32_t value);
    void Erase(std::uint64_t hash, std::uint32_t value);
  };

  static std::uint64_t NameHash(const char* name);  // of the name with 'A'-'Z' folded
  static Key MakeKey(Slot slot, std::uint64_t nameHash, const char* name, const char* pathPrefix,
                     std::int32_t section);
  static std::uint64_t PointerHash(const ListRecord* record);
  bool Matches(const Chain& chain, const Key& key) const;
  std::uint32_t FindChain(const Key& key) const;
  std::uint32_t FindEntry(const ListRecord* record) const;
  ListRecord* HeadOf(std::uint32_t chain) const;

  std::uint32_t NewEntry(ListRecord* record);
  std::uint32_t ChainFor(const Key& key);
  void FreeChain(std::uint32_t chain);
  void AssignLabel(std::uint32_t entry);
  void Relabel(std::uint32_t entry);
  void Attach(std::uint32_t entry, Slot slot, std::uint32_t chain);
  std::uint32_t Predecessor(std::uint32_t entry, Slot slot, std::uint32_t chain) const;
  void Detach(std::uint32_t entry, Slot slot);
  std::uint64_t LabelOf(const ListRecord* record) const;
  Chain& ChainAt(std::uint32_t chain) { return chain < 2 ? markers[chain] : chains[chain - 2]; }
  const Chain& ChainAt(std::uint32_t chain) const {
    return chain < 2 ? markers[chain] : chains[chain - 2];
  }

  std::vector<Entry, platform::LargeAllocator<Entry>> entries;
  std::uint32_t freeEntry = kNone;  // unused entries, chained through links[0].next
  Chain markers[2];                 // chains 0 and 1: every header, every footer
  std::vector<Chain, platform::LargeAllocator<Chain>> chains;  // chains 2 and up, by key
  std::uint32_t freeChain = kNone;  // unused chains, chained through `head`
  std::size_t freeChainCount = 0;
  Table entryTable;  // by record address
  Table chainTable;  // by key
};

}  // namespace vestral
