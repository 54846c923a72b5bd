// record_index.cpp - chains of records by key, in list order, for the lookups of a record list.
//
// A file record, a deletion record, and any record with a name or a path prefix (an excluded
// name) is keyed: it has an entry, which stands in three chains, of the records with its folded
// name; with its folded name and section; with its folded name, folded path prefix and section.
// Chains are circular, doubly linked and in list order; a hash table finds a chain's first entry
// by its key. A lookup is one probe and returns the record of that first entry; FindListedFile
// walks the name's chain on past the deletion records of that name that stand before its first
// file record (a list holds few of them for any one name).
//
// The other records (comments, section lines, header, footer, empty lines) are most lines of a
// long list, and all have the empty name: they are loose, with no entry. Only a lookup of the
// empty name can find one, so for each section the first loose record is kept, and such a lookup
// answers with the earlier of it and the keyed chain's first record, by their order labels. When
// that first loose record is unlinked, the list is walked on to the next loose record of its
// section; the header pass unlinks loose records only at the head and the tail, where that walk
// is short. Headers and footers are kept in list order, for the first header and the last footer.
//
// The list links records only at its head, at its tail and directly before its tail (new files go
// before the footer), so list order is simple to keep: a record linked at the head or the tail
// gets a label below or above all others, and one linked before the tail takes the tail's label
// while the tail gets a new highest one. In each of its chains a new entry goes first (at the
// head), last (at the tail), or last but directly before the tail's entry when that is the
// chain's last.
//
// One hash serves every key: FNV-1a over the folded bytes of its fields, each field ended by a
// value no byte has, then a 64-bit finalizer. A cell keeps 30 bits of that hash and the slot,
// and places itself by them (Fibonacci hashing), so that growing the table reads no record.
#include "list/record_index.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

#include "base/text.h"
#include "platform/compiler.h"
#include "platform/memory.h"

namespace vestral {
namespace {

constexpr std::uint64_t kFirstOrder = std::uint64_t{1} << 63;
constexpr std::size_t kMinCells = 64;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

std::uint64_t Mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

// A field of a key: its folded text hash ended by 0x100, which no character is, so that a name
// and a prefix that join into the same characters hash apart.
std::uint64_t FoldedFieldHash(const char* text, std::uint64_t h) {
  return (FoldedTextHash(text, h) ^ 0x100) * kFnvPrime;
}

}  // namespace

RecordIndex::RecordIndex() { Clear(); }

RecordIndex::~RecordIndex() { Clear(); }

bool RecordIndex::IsLoose(const ListRecord& record) {
  return !IsFileRecord(record) && !IsDeletionRecord(record) && record.name.c_str()[0] == '\0' &&
         record.pathPrefix.c_str()[0] == '\0' && record.section >= 0 && record.section < kSections;
}

std::uint64_t RecordIndex::NameFieldHash(const char* name) {
  return FoldedFieldHash(name, kFoldedTextHashStart);
}

RecordIndex::Key RecordIndex::MakeKey(Slot slot, std::uint64_t nameHash, const char* name,
                                      const char* pathPrefix, std::int32_t section) {
  std::uint64_t h = nameHash;
  if (slot != kName) {
    h = (h ^ (std::uint64_t{1} << 40 | static_cast<std::uint32_t>(section))) * kFnvPrime;
  }
  if (slot == kNamePathSection) h = FoldedFieldHash(pathPrefix, h);
  return {slot, name, pathPrefix, section, Mix(h ^ std::uint64_t{slot} << 56)};
}

void RecordIndex::KeysOf(const ListRecord& record, Key (&keys)[kSlots]) {
  const std::uint64_t nameHash = NameFieldHash(record.name);
  for (int slot = 0; slot < kSlots; ++slot) {
    keys[slot] =
        MakeKey(static_cast<Slot>(slot), nameHash, record.name, record.pathPrefix, record.section);
  }
}

RecordIndex::Key RecordIndex::NameKey(const char* name) {
  return MakeKey(kName, NameFieldHash(name), name, "", 0);
}

namespace {

std::uint32_t TagOf(std::uint64_t hash, std::uint8_t slot) {
  return (static_cast<std::uint32_t>(hash >> 32) & ~std::uint32_t{3}) | slot;
}

std::size_t HomeOf(std::uint32_t tag, std::size_t cellCount) {
  const std::uint64_t spread = std::uint64_t{tag} * 0x9E3779B97F4A7C15ULL;
  return static_cast<std::size_t>(spread >> 32) & (cellCount - 1);
}

}  // namespace

bool RecordIndex::Matches(const Cell& cell, const Key& key) const {
  const ListRecord& r = *entries[cell.entryPlusOne - 1].record;
  if (key.slot != kName && r.section != key.section) return false;
  if (!FoldedEquals(r.name, key.name)) return false;
  return key.slot != kNamePathSection || FoldedEquals(r.pathPrefix, key.pathPrefix);
}

std::size_t RecordIndex::FindCell(const Key& key, std::size_t* vacant) const {
  if (cellCount == 0) return cellCount;
  const std::uint32_t tag = TagOf(key.hash, key.slot);
  const std::size_t mask = cellCount - 1;
  for (std::size_t i = HomeOf(tag, cellCount);; i = (i + 1) & mask) {
    const Cell& cell = cells[i];
    if (cell.entryPlusOne == 0) {
      if (vacant != nullptr) *vacant = i;
      return cellCount;
    }
    if (cell.tag == tag && Matches(cell, key)) return i;
  }
}

std::uint32_t RecordIndex::HeadOf(const Key& key) const {
  const std::size_t cell = FindCell(key);
  return cell == cellCount ? kNone : cells[cell].entryPlusOne - 1;
}

void RecordIndex::PrefetchCell(const Key& key) const {
  if (cellCount != 0) VESTRAL_PREFETCH(&cells[HomeOf(TagOf(key.hash, key.slot), cellCount)]);
}

std::uint64_t RecordIndex::OrderOf(const ListRecord* record) const {
  return IsLoose(*record) ? record->indexWord : entries[record->indexWord].order;
}

void RecordIndex::SetOrder(const ListRecord* record, std::uint64_t order) {
  if (IsLoose(*record)) {
    record->indexWord = order;
  } else {
    entries[record->indexWord].order = order;
  }
}

const ListRecord* RecordIndex::Earlier(const ListRecord* keyed, const ListRecord* loose) const {
  if (keyed == nullptr) return loose;
  if (loose == nullptr) return keyed;
  return OrderOf(keyed) < OrderOf(loose) ? keyed : loose;
}

void RecordIndex::GrowEntries(std::size_t capacity) {
  static_assert(std::is_trivially_copyable_v<Entry>);
  Entry* grown = static_cast<Entry*>(platform::AllocateRunMemory(capacity * sizeof(Entry), false));
  if (entryCount != 0) std::memcpy(grown, entries, entryCount * sizeof(Entry));
  platform::FreeRunMemory(entries, entryCapacity * sizeof(Entry));
  entries = grown;
  entryCapacity = capacity;
}

void RecordIndex::GrowTable(std::size_t count) {
  // Zeroed: a large table's pages cost nothing until a cell in them is used.
  Cell* grown = static_cast<Cell*>(platform::AllocateRunMemory(count * sizeof(Cell), true));
  Cell* const old = cells;
  const std::size_t oldCount = cellCount;
  cells = grown;
  cellCount = count;
  usedCells = 0;
  for (std::size_t i = 0; i < oldCount; ++i) {
    if (old[i].entryPlusOne != 0) InsertCell(old[i].tag, old[i].entryPlusOne - 1);
  }
  platform::FreeRunMemory(old, oldCount * sizeof(Cell));
}

void RecordIndex::InsertCell(std::uint32_t tag, std::uint32_t entry) {
  const std::size_t mask = cellCount - 1;
  std::size_t i = HomeOf(tag, cellCount);
  while (cells[i].entryPlusOne != 0) i = (i + 1) & mask;
  cells[i] = {entry + 1, tag};
  ++usedCells;
}

void RecordIndex::EraseCell(std::size_t cell) {
  const std::size_t mask = cellCount - 1;
  std::size_t hole = cell;
  // Backward shift: each later cell of the probe run that may not stand past the hole moves
  // into it, so that no search stops early at an empty cell.
  for (std::size_t i = (hole + 1) & mask; cells[i].entryPlusOne != 0; i = (i + 1) & mask) {
    const std::size_t home = HomeOf(cells[i].tag, cellCount);
    const bool staysPut = hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
    if (staysPut) continue;
    cells[hole] = cells[i];
    hole = i;
  }
  cells[hole] = Cell{0, 0};
  --usedCells;
}

void RecordIndex::MakeRoomFor(const ListRecord& record) {
  if (!IsLoose(record)) {
    if (freeEntry == kNone && entryCount == entryCapacity) {
      // Entry numbers are 32 bits wide: an index that holds that many is out of room.
      if (entryCount >= kNone - 1) throw std::bad_alloc();
      GrowEntries(std::max(kMinCells, entryCapacity * 2));
    }
    // Linking a record opens at most one chain in each slot; the table stays at most 3/4 full.
    if ((usedCells + kSlots) * 4 > cellCount * 3) GrowTable(std::max(kMinCells, cellCount * 2));
  }
  if (IsHeaderRecord(record) && headers.size() == headers.capacity()) {
    headers.reserve(std::max<std::size_t>(8, headers.capacity() * 2));
  }
  if (IsFooterRecord(record) && footers.size() == footers.capacity()) {
    footers.reserve(std::max<std::size_t>(8, footers.capacity() * 2));
  }
}

void RecordIndex::ReserveFor(std::size_t records) {
  // An array that is never touched costs nothing, while a hash table fills its pages wherever
  // its keys fall: the table is made ready for the keys of the records that come, each of which
  // opens up to kSlots chains. Grown on the way instead, it was rehashed twice while the list
  // was read, each time a pause of the reading, which sets the pace of the listed checksums.
  if (records > kNone || entryCount + records > kNone) throw std::bad_alloc();
  if (entryCount + records > entryCapacity) GrowEntries(entryCount + records);
  std::size_t count = kMinCells;
  while ((usedCells + (records + 1) * kSlots) * 4 > count * 3) count *= 2;
  if (count > cellCount) GrowTable(count);
}

void RecordIndex::Linked(const ListRecord* record, Place place) {
  const ListRecord* const tail = place == Place::kBeforeTail ? record->next : nullptr;
  std::uint64_t order;
  if (place == Place::kHead) {
    order = --lowest;
  } else if (place == Place::kTail) {
    order = ++highest;
  } else {
    order = OrderOf(tail);
    SetOrder(tail, ++highest);
  }
  if (IsLoose(*record)) {
    record->indexWord = order;
    const ListRecord*& first = firstLoose[record->section];
    if (first == nullptr || place == Place::kHead ||
        (place == Place::kBeforeTail && first == tail)) {
      first = record;
    }
  } else {
    std::uint32_t entry = freeEntry;
    if (entry != kNone) {
      freeEntry = entries[entry].links[0].next;
    } else {
      entry = static_cast<std::uint32_t>(entryCount++);  // within the capacity MakeRoomFor made
      entries[entry] = Entry{};
    }
    entries[entry].record = record;
    entries[entry].order = order;
    record->indexWord = entry;
    const std::uint32_t tailEntry =
        tail != nullptr && !IsLoose(*tail) ? static_cast<std::uint32_t>(tail->indexWord) : kNone;
    Key keys[kSlots];
    KeysOf(*record, keys);
    // The three chains' cells lie anywhere in a table of many MiB: asked for together, their
    // misses of the cache overlap instead of following one another (a list of 100,000 files
    // reads 7 ms sooner).
    for (const Key& key : keys) PrefetchCell(key);
    for (const Key& key : keys) Attach(entry, key, place, tailEntry);
  }
  if (IsHeaderRecord(*record)) MarkerLinked(headers, record, place);
  if (IsFooterRecord(*record)) MarkerLinked(footers, record, place);
}

void RecordIndex::Attach(std::uint32_t entry, const Key& key, Place place,
                         std::uint32_t tailEntry) {
  const Slot slot = key.slot;
  std::size_t vacant = 0;
  const std::size_t cell = FindCell(key, &vacant);
  Link& link = entries[entry].links[slot];
  if (cell == cellCount) {
    link = {entry, entry};
    cells[vacant] = {entry + 1, TagOf(key.hash, slot)};
    ++usedCells;
    return;
  }
  const std::uint32_t head = cells[cell].entryPlusOne - 1;
  const std::uint32_t last = entries[head].links[slot].prev;
  // Placed before `next` in the circle: before the head is last, and first when made the head.
  std::uint32_t next = head;
  bool newHead = place == Place::kHead;
  if (place == Place::kBeforeTail && last == tailEntry) {
    next = last;
    newHead = last == head;
  }
  const std::uint32_t prev = entries[next].links[slot].prev;
  link = {prev, next};
  entries[prev].links[slot].next = entry;
  entries[next].links[slot].prev = entry;
  if (newHead) cells[cell].entryPlusOne = entry + 1;
}

void RecordIndex::Detach(std::uint32_t entry, const Key& key) {
  const Slot slot = key.slot;
  const Link link = entries[entry].links[slot];
  const std::size_t cell = FindCell(key);
  if (link.next == entry) {
    EraseCell(cell);
    return;
  }
  entries[link.prev].links[slot].next = link.next;
  entries[link.next].links[slot].prev = link.prev;
  if (cells[cell].entryPlusOne == entry + 1) cells[cell].entryPlusOne = link.next + 1;
}

void RecordIndex::MarkerLinked(std::vector<const ListRecord*>& markers, const ListRecord* record,
                               Place place) {
  // Within the capacity MakeRoomFor made.
  if (place == Place::kHead) {
    markers.insert(markers.begin(), record);
  } else if (place == Place::kBeforeTail && !markers.empty() && markers.back() == record->next) {
    markers.insert(markers.end() - 1, record);
  } else {
    markers.push_back(record);
  }
}

void RecordIndex::MarkerUnlinking(std::vector<const ListRecord*>& markers,
                                  const ListRecord* record) {
  const std::uint64_t order = OrderOf(record);
  const auto at = std::lower_bound(
      markers.begin(), markers.end(), order,
      [this](const ListRecord* marker, std::uint64_t o) { return OrderOf(marker) < o; });
  if (at != markers.end() && *at == record) markers.erase(at);
}

void RecordIndex::Unlinking(const ListRecord* record) {
  if (IsHeaderRecord(*record)) MarkerUnlinking(headers, record);
  if (IsFooterRecord(*record)) MarkerUnlinking(footers, record);
  if (IsLoose(*record)) {
    const ListRecord*& first = firstLoose[record->section];
    if (first == record) {
      const ListRecord* r = record->next;
      while (r != nullptr && (r->section != record->section || !IsLoose(*r))) r = r->next;
      first = r;
    }
  } else {
    const std::uint32_t entry = static_cast<std::uint32_t>(record->indexWord);
    Key keys[kSlots];
    KeysOf(*record, keys);
    for (const Key& key : keys) Detach(entry, key);
    entries[entry].record = nullptr;
    entries[entry].links[0].next = freeEntry;
    freeEntry = entry;
  }
}

void RecordIndex::Clear() {
  // Swapped with empty ones: giving memory back must not need any.
  platform::FreeRunMemory(entries, entryCapacity * sizeof(Entry));
  entries = nullptr;
  entryCount = entryCapacity = 0;
  freeEntry = kNone;
  platform::FreeRunMemory(cells, cellCount * sizeof(Cell));
  cells = nullptr;
  cellCount = 0;
  usedCells = 0;
  lowest = highest = kFirstOrder;
  std::fill(std::begin(firstLoose), std::end(firstLoose), nullptr);
  std::vector<const ListRecord*>().swap(headers);
  std::vector<const ListRecord*>().swap(footers);
}

const ListRecord* RecordIndex::FirstByName(const char* name) const {
  const ListRecord* keyed = RecordOf(HeadOf(NameKey(name)));
  if (name[0] != '\0') return keyed;
  for (const ListRecord* first : firstLoose) keyed = Earlier(keyed, first);
  return keyed;
}

void RecordIndex::PrefetchName(const char* name) const { PrefetchCell(NameKey(name)); }

void RecordIndex::PrefetchLinking(const ListRecord& record) const {
  if (IsLoose(record)) return;
  Key keys[kSlots];
  KeysOf(record, keys);
  for (const Key& key : keys) PrefetchCell(key);
}

const ListRecord* RecordIndex::FirstFileByName(const char* name) const {
  const std::uint32_t head = HeadOf(NameKey(name));
  if (head == kNone) return nullptr;
  std::uint32_t entry = head;
  do {
    if (IsFileRecord(*entries[entry].record)) return entries[entry].record;
    entry = entries[entry].links[kName].next;
  } while (entry != head);
  return nullptr;
}

const ListRecord* RecordIndex::FirstByNameSection(const char* name, std::int32_t section) const {
  const ListRecord* keyed =
      RecordOf(HeadOf(MakeKey(kNameSection, NameFieldHash(name), name, "", section)));
  return name[0] != '\0' ? keyed : Earlier(keyed, FirstLoose(section));
}

const ListRecord* RecordIndex::FirstByNamePathSection(const char* name, const char* pathPrefix,
                                                      std::int32_t section) const {
  const ListRecord* keyed =
      RecordOf(HeadOf(MakeKey(kNamePathSection, NameFieldHash(name), name, pathPrefix, section)));
  return name[0] != '\0' || pathPrefix[0] != '\0' ? keyed : Earlier(keyed, FirstLoose(section));
}

}  // namespace vestral
