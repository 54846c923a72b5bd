// record_index.h - the lookups of a record list, answered without walking it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "list/list_record.h"

namespace vestral {

// Follows the linking steps of one RecordList and finds, for a folded name (and section, path
// prefix or kind), the record nearest the list's head, as a walk from the head would.
//
// The list links records only at its head, at its tail and directly before its tail, and
// unlinks any of them. Relies on a linked record's fields other than `crc` staying as they were
// when it was linked. Every step costs O(1) but for the rare ones that list/record_index.cpp
// names. Memory grows with the records: about 80 bytes for each record with a name or a path
// prefix (an entry of 40 bytes, three table cells of 8 bytes at most 3/4 full), and none for the
// other lines (comments, sections, header, footer).
class RecordIndex {
 public:
  // Where a record is linked.
  enum class Place { kHead, kTail, kBeforeTail };

  RecordIndex();
  ~RecordIndex();
  RecordIndex(const RecordIndex&) = delete;
  RecordIndex& operator=(const RecordIndex&) = delete;

  // Makes room for `record`, so that the Linked() that follows cannot fail. Throws
  // std::bad_alloc when memory is short; the index then holds what it held.
  void MakeRoomFor(const ListRecord& record);
  // A capacity hint: about `records` more records will be linked. Nothing is touched before it
  // is used; throws std::bad_alloc as linking them would.
  void ReserveFor(std::size_t records);
  // Takes in a record just linked at `place`: its `prev` and `next` are in place.
  void Linked(const ListRecord* record, Place place);
  // Lets go of a linked record before it is unlinked, its neighbours still in place.
  void Unlinking(const ListRecord* record);
  // Forgets every record and gives the memory back.
  void Clear();

  const ListRecord* FirstByName(const char* name) const;
  const ListRecord* FirstFileByName(const char* name) const;  // kinds '+' and '=' only
  const ListRecord* FirstByNameSection(const char* name, std::int32_t section) const;
  const ListRecord* FirstByNamePathSection(const char* name, const char* pathPrefix,
                                           std::int32_t section) const;
  // Fetches into the cache the cell where FirstByName and FirstFileByName of `name` begin.
  void PrefetchName(const char* name) const;
  // Fetches into the cache the cells that linking `record` looks at first, and
  // FirstByNamePathSection of its fields with it.
  void PrefetchLinking(const ListRecord& record) const;
  const ListRecord* FirstHeader() const { return headers.empty() ? nullptr : headers.front(); }
  const ListRecord* LastFooter() const { return footers.empty() ? nullptr : footers.back(); }

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  static constexpr std::int32_t kSections = 1000;
  // The keys a keyed record is chained under.
  enum Slot : std::uint8_t { kName, kNameSection, kNamePathSection, kSlots };

  struct Link {
    std::uint32_t prev;  // chains are circular: the head's `prev` is the chain's last entry
    std::uint32_t next;
  };
  struct Entry {
    const ListRecord* record;
    std::uint64_t order;  // the record's order label
    Link links[kSlots];
  };
  // A chain's first entry, by key. Cells hold the entry's number plus one, so that the zeroed
  // memory of a new table is a table of empty cells and stays untouched until it is used.
  struct Cell {
    std::uint32_t entryPlusOne;
    std::uint32_t tag;  // high bits of the key's hash, with the slot in the lowest two
  };
  struct Key {
    Slot slot;
    const char* name;
    const char* pathPrefix;
    std::int32_t section;
    std::uint64_t hash;
  };

  static bool IsLoose(const ListRecord& record);
  // The hash of the name field with 'A'-'Z' folded, from which every key of the name starts.
  static std::uint64_t NameFieldHash(const char* name);
  static Key MakeKey(Slot slot, std::uint64_t nameHash, const char* name, const char* pathPrefix,
                     std::int32_t section);
  static void KeysOf(const ListRecord& record, Key (&keys)[kSlots]);  // one for each slot
  static Key NameKey(const char* name);
  bool Matches(const Cell& cell, const Key& key) const;
  // The key's cell, or cellCount when there is none; then `vacant`, when given, is the empty
  // cell where the key would go.
  std::size_t FindCell(const Key& key, std::size_t* vacant = nullptr) const;
  std::uint32_t HeadOf(const Key& key) const;
  void PrefetchCell(const Key& key) const;  // the key's home cell, into the cache
  const ListRecord* FirstLoose(std::int32_t section) const {
    return section >= 0 && section < kSections ? firstLoose[section] : nullptr;
  }
  const ListRecord* RecordOf(std::uint32_t entry) const {
    return entry == kNone ? nullptr : entries[entry].record;
  }
  std::uint64_t OrderOf(const ListRecord* record) const;
  void SetOrder(const ListRecord* record, std::uint64_t order);
  // The earlier of a keyed record and a loose one, either of which may be nullptr.
  const ListRecord* Earlier(const ListRecord* keyed, const ListRecord* loose) const;

  void GrowTable(std::size_t cellCount);
  void InsertCell(std::uint32_t tag, std::uint32_t entry);
  void EraseCell(std::size_t cell);
  void Attach(std::uint32_t entry, const Key& key, Place place, std::uint32_t tailEntry);
  void Detach(std::uint32_t entry, const Key& key);
  void MarkerLinked(std::vector<const ListRecord*>& markers, const ListRecord* record, Place place);
  void MarkerUnlinking(std::vector<const ListRecord*>& markers, const ListRecord* record);

  // Makes the entries' array hold `capacity`, at least entryCount; its old place is given back.
  void GrowEntries(std::size_t capacity);

  // The entries, from the run's memory (platform/memory.h), as are the table's cells.
  Entry* entries = nullptr;
  std::size_t entryCount = 0;
  std::size_t entryCapacity = 0;
  std::uint32_t freeEntry = kNone;  // unused entries, chained through links[0].next
  Cell* cells = nullptr;            // open addressing with linear probing
  std::size_t cellCount = 0;        // a power of two, or 0
  std::size_t usedCells = 0;
  // Order labels grow from head to tail: a record linked at the head gets one below `lowest`,
  // one linked at the tail or before it one above `highest` (then the tail takes that one and
  // the new record the tail's old one). 2^63 links each way would be needed to run out.
  std::uint64_t lowest;
  std::uint64_t highest;
  // Records without name or path prefix (other than file and deletion records) have no entry:
  // for each section the first of them, and where every header and every footer stands.
  const ListRecord* firstLoose[kSections];
  std::vector<const ListRecord*> headers;  // in list order
  std::vector<const ListRecord*> footers;
};

}  // namespace vestral
