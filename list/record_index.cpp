// record_index.cpp - keyed chains of records in list order, and the order labels that keep them.
//
// Every linked record has an entry: its order label and, for each key it is found by (folded
// name; folded name of a file record; folded name and section; folded name, folded path prefix
// and section; header or footer marker), its place in the chain of the records with that key,
// kept in list order. A lookup hashes its key, finds the chain and returns the chain's head (the
// footer: its tail). Chains are doubly linked, so unlinking any record is O(1), however many
// records share a key (every comment line shares the empty name).
//
// Labels are 64-bit numbers that grow along the list. A record appended or prepended gets its
// neighbour's label plus or minus a wide gap; one inserted before the tail (where new files go,
// before the footer) gets the gap and pushes the tail up; any other gets the middle of its
// neighbours' labels. When there is no room, the smallest aligned label range around the place
// that is sparse enough is spread evenly (Bender, Cole, Demaine, Farach-Colton, Zito: "Two
// simplified algorithms for maintaining order in a list"), O(log n) amortized.
//
// Labels place a new record in its chain: its predecessor is the last chain member with a lower
// label. Searching back from the chain's tail finds it at once in the common cases; a second
// search runs back along the list at the same time, so an insert deep inside a long chain stops
// at the nearest earlier record of that chain.
#include "list/record_index.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <utility>

#include "platform/text.h"

namespace vestral {
namespace {

constexpr std::uint64_t kFirstLabel = std::uint64_t{1} << 63;
constexpr std::uint64_t kGap = std::uint64_t{1} << 32;
constexpr std::uint64_t kTopLabel = ~std::uint64_t{0};  // labels stay above 0 and below this
constexpr std::uint32_t kHeaderChain = 0;
constexpr std::uint32_t kFooterChain = 1;
// A label range of 2^i values is sparse enough to spread when it holds at most kDensity^i
// records: 1 < kDensity < 2 keeps relabelling amortized O(log n) for far more records than
// memory can hold.
constexpr double kDensity = 2.0 / 1.4;
constexpr std::size_t kMinTableSize = 64;

std::uint64_t Mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

std::uint64_t FoldedHash(const char* text, std::uint64_t h) {
  for (; *text != '\0'; ++text) {
    h ^= static_cast<unsigned char>(FoldLower(*text));
    h *= 0x100000001b3ULL;
  }
  return h;
}

}  // namespace

RecordIndex::RecordIndex() {
  markers[kHeaderChain].slot = kMarker;
  markers[kFooterChain].slot = kMarker;
}

std::uint64_t RecordIndex::NameHash(const char* name) {
  return FoldedHash(name, 0xcbf29ce484222325ULL);
}

RecordIndex::Key RecordIndex::MakeKey(Slot slot, std::uint64_t nameHash, const char* name,
                                      const char* pathPrefix, std::int32_t section) {
  std::uint64_t h = nameHash;
  if (slot == kNamePathSection) {
    h = (h ^ 0x100) * 0x100000001b3ULL;  // no byte of a name is 0x100: the fields cannot blur
    h = FoldedHash(pathPrefix, h);
  }
  if (slot == kNameSection || slot == kNamePathSection) {
    h ^= static_cast<std::uint64_t>(static_cast<std::uint32_t>(section)) << 16;
  }
  h = Mix(h ^ (static_cast<std::uint64_t>(slot) << 56));
  // The low 24 bits, which place a key in a table of up to 2^24 cells, come from the name
  // alone: a record's keys then stand side by side, and linking it costs one cache miss
  // instead of one for each key. The bits above them tell the keys of one name apart.
  const std::uint64_t home = Mix(nameHash) & 0xFFFFFFu;
  return {slot, name, pathPrefix, section, (h & ~std::uint64_t{0xFFFFFFu}) | home};
}

std::uint64_t RecordIndex::PointerHash(const ListRecord* record) {
  // Records made one after the other mostly lie one after the other in memory: within each
  // 2 MiB their cells follow the addresses, so that linking many records walks the table
  // instead of jumping about in it; the higher bits are mixed, so regions do not pile up.
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(record);
  return (address >> 4) + Mix(address >> 21);
}

bool RecordIndex::Matches(const Chain& chain, const Key& key) const {
  if (chain.slot != key.slot || chain.hash != key.hash) return false;
  const ListRecord& r = *entries[chain.head].record;
  if (!FoldedEquals(r.name, key.name)) return false;
  if (key.slot == kNameSection || key.slot == kNamePathSection) {
    if (r.section != key.section) return false;
  }
  return key.slot != kNamePathSection || FoldedEquals(r.pathPrefix, key.pathPrefix);
}

std::uint32_t RecordIndex::FindChain(const Key& key) const {
  if (chainTable.cells.empty()) return kNone;
  const std::size_t mask = chainTable.Mask();
  const std::uint32_t hash = static_cast<std::uint32_t>(key.hash);
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Cell& cell = chainTable.cells[i];
    if (cell.value == kNone) return kNone;
    if (cell.hash == hash && Matches(ChainAt(cell.value), key)) return cell.value;
  }
}

std::uint32_t RecordIndex::FindEntry(const ListRecord* record) const {
  if (entryTable.cells.empty()) return kNone;
  const std::size_t mask = entryTable.Mask();
  const std::uint32_t hash = static_cast<std::uint32_t>(PointerHash(record));
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Cell& cell = entryTable.cells[i];
    if (cell.value == kNone) return kNone;
    if (cell.hash == hash && entries[cell.value].record == record) return cell.value;
  }
}

ListRecord* RecordIndex::HeadOf(std::uint32_t chain) const {
  if (chain == kNone) return nullptr;
  const std::uint32_t head = ChainAt(chain).head;
  return head == kNone ? nullptr : entries[head].record;
}

void RecordIndex::Table::Grow(std::size_t size) {
  Table grown;
  grown.cells.resize(std::max(kMinTableSize, size));
  for (const Cell& cell : cells) {
    if (cell.value != kNone) grown.Insert(cell.hash, cell.value);
  }
  std::swap(*this, grown);
}

void RecordIndex::Table::Insert(std::uint64_t hash, std::uint32_t value) {
  const std::size_t mask = Mask();
  std::size_t i = hash & mask;
  while (cells[i].value != kNone) i = (i + 1) & mask;
  cells[i] = {value, static_cast<std::uint32_t>(hash)};
  ++used;
}

void RecordIndex::Table::Erase(std::uint64_t hash, std::uint32_t value) {
  const std::size_t mask = Mask();
  std::size_t hole = hash & mask;
  while (cells[hole].value != value) hole = (hole + 1) & mask;
  // Backward shift: each later cell of the probe run that may not stand past the hole moves
  // into it, so that no search stops early at an empty cell.
  for (std::size_t i = (hole + 1) & mask; cells[i].value != kNone; i = (i + 1) & mask) {
    const std::size_t home = cells[i].hash & mask;
    const bool staysPut = hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
    if (staysPut) continue;
    cells[hole] = cells[i];
    hole = i;
  }
  cells[hole] = Cell{};
  --used;
}

void RecordIndex::Reserve() {
  if (freeEntry == kNone && entries.size() == entries.capacity()) {
    entries.reserve(std::max(kMinTableSize, entries.capacity() * 2));
  }
  // Linking a record opens at most four chains.
  if (freeChainCount < 4 && chains.capacity() - chains.size() < 4) {
    chains.reserve(std::max(kMinTableSize, chains.capacity() * 2));
  }
  if ((entryTable.used + 1) * 2 > entryTable.cells.size()) {
    entryTable.Grow(entryTable.cells.size() * 2);
  }
  if ((chainTable.used + 4) * 2 > chainTable.cells.size()) {
    chainTable.Grow(chainTable.cells.size() * 2);
  }
}

void RecordIndex::Expect(std::size_t records) {
  try {
    const std::size_t total = entryTable.used + records;
    entries.reserve(total);
    chains.reserve(chains.size() + 4 * records);
    std::size_t cells = kMinTableSize;
    while (cells < 2 * total) cells *= 2;
    if (cells > entryTable.cells.size()) entryTable.Grow(cells);
    while (cells < 8 * total) cells *= 2;
    if (cells > chainTable.cells.size()) chainTable.Grow(cells);
  } catch (const std::bad_alloc&) {
    // Only a hint: linking grows the index as it goes.
  } catch (const std::length_error&) {
  }
}

std::uint32_t RecordIndex::NewEntry(ListRecord* record) {
  std::uint32_t entry = freeEntry;
  if (entry != kNone) {
    freeEntry = entries[entry].links[0].next;
    entries[entry] = Entry{};
  } else {
    entry = static_cast<std::uint32_t>(entries.size());
    entries.emplace_back();
  }
  entries[entry].record = record;
  entryTable.Insert(PointerHash(record), entry);
  return entry;
}

std::uint32_t RecordIndex::ChainFor(const Key& key) {
  std::uint32_t chain = FindChain(key);
  if (chain != kNone) return chain;
  if (freeChain != kNone) {
    chain = freeChain;
    freeChain = ChainAt(chain).head;
    --freeChainCount;
  } else {
    chain = static_cast<std::uint32_t>(chains.size() + 2);
    chains.emplace_back();
  }
  Chain& c = ChainAt(chain);
  c = Chain{};
  c.hash = key.hash;
  c.slot = key.slot;
  chainTable.Insert(key.hash, chain);
  return chain;
}

void RecordIndex::FreeChain(std::uint32_t chain) {
  Chain& c = ChainAt(chain);
  chainTable.Erase(c.hash, chain);
  c.head = freeChain;
  freeChain = chain;
  ++freeChainCount;
}

void RecordIndex::Linked(ListRecord* record) {
  const std::uint32_t entry = NewEntry(record);
  AssignLabel(entry);
  const ListRecord& r = *record;
  const std::uint64_t nameHash = NameHash(r.name);
  Attach(entry, kName, ChainFor(MakeKey(kName, nameHash, r.name, nullptr, 0)));
  if (IsFileRecord(r)) {
    Attach(entry, kFileName, ChainFor(MakeKey(kFileName, nameHash, r.name, nullptr, 0)));
  }
  Attach(entry, kNameSection,
         ChainFor(MakeKey(kNameSection, nameHash, r.name, nullptr, r.section)));
  Attach(entry, kNamePathSection,
         ChainFor(MakeKey(kNamePathSection, nameHash, r.name, r.pathPrefix, r.section)));
  if (IsHeaderRecord(r)) {
    Attach(entry, kMarker, kHeaderChain);
  } else if (IsFooterRecord(r)) {
    Attach(entry, kMarker, kFooterChain);
  }
}

void RecordIndex::Unlinking(const ListRecord* record) {
  const std::uint32_t entry = FindEntry(record);
  if (entry == kNone) return;
  for (int slot = 0; slot < kSlots; ++slot) Detach(entry, static_cast<Slot>(slot));
  entryTable.Erase(PointerHash(record), entry);
  entries[entry].record = nullptr;
  entries[entry].links[0].next = freeEntry;
  freeEntry = entry;
}

void RecordIndex::Clear() {
  // Swapped with empty ones: giving memory back must not need any.
  decltype(entries)().swap(entries);
  decltype(chains)().swap(chains);
  decltype(entryTable.cells)().swap(entryTable.cells);
  decltype(chainTable.cells)().swap(chainTable.cells);
  entryTable.used = 0;
  chainTable.used = 0;
  freeEntry = kNone;
  freeChain = kNone;
  freeChainCount = 0;
  for (Chain& marker : markers) marker.head = marker.tail = kNone;
}

std::uint64_t RecordIndex::LabelOf(const ListRecord* record) const {
  return entries[FindEntry(record)].label;
}

void RecordIndex::AssignLabel(std::uint32_t entry) {
  const ListRecord* prev = entries[entry].record->prev;
  const ListRecord* next = entries[entry].record->next;
  std::uint64_t& label = entries[entry].label;
  if (prev == nullptr && next == nullptr) {
    label = kFirstLabel;
    return;
  }
  const std::uint64_t low = prev != nullptr ? LabelOf(prev) : 0;
  const std::uint64_t high = next != nullptr ? LabelOf(next) : kTopLabel;
  if (next == nullptr && kTopLabel - low > kGap) {
    label = low + kGap;
    return;
  }
  if (prev == nullptr && high > kGap) {
    label = high - kGap;
    return;
  }
  if (prev != nullptr && next != nullptr && next->next == nullptr && kTopLabel - low > 2 * kGap) {
    // Before the tail: nothing follows the tail, so it may move up to make room.
    label = low + kGap;
    std::uint64_t& tailLabel = entries[FindEntry(next)].label;
    tailLabel = std::max(tailLabel, low + 2 * kGap);
    return;
  }
  if (high - low >= 2) {
    label = low + (high - low) / 2;
    return;
  }
  Relabel(entry);
}

void RecordIndex::Relabel(std::uint32_t entry) {
  ListRecord* const record = entries[entry].record;
  const std::uint64_t anchor = LabelOf(record->prev != nullptr ? record->prev : record->next);
  // [first, last] is the run of records whose labels lie in the range, the new record included
  // (its own label is not read: it has none yet).
  ListRecord* first = record;
  ListRecord* last = record;
  std::uint64_t count = 1;
  double allowed = 1.0;
  for (int level = 1; level <= 64; ++level) {
    allowed *= kDensity;
    const std::uint64_t span = level == 64 ? kTopLabel : (std::uint64_t{1} << level) - 1;
    const std::uint64_t low = anchor & ~span;
    const std::uint64_t high = low + span;
    while (first->prev != nullptr && LabelOf(first->prev) >= low) {
      first = first->prev;
      ++count;
    }
    while (last->next != nullptr && LabelOf(last->next) <= high) {
      last = last->next;
      ++count;
    }
    if (count + 1 > span) continue;
    if (level < 64 && static_cast<double>(count) > allowed) continue;
    // Spread evenly inside the range, clear of its ends (and so of 0 and kTopLabel).
    const std::uint64_t step = span / (count + 1);
    std::uint64_t label = low;
    for (ListRecord* r = first;; r = r->next) {
      label += step;
      entries[r == record ? entry : FindEntry(r)].label = label;
      if (r == last) break;
    }
    return;
  }
}

void RecordIndex::Attach(std::uint32_t entry, Slot slot, std::uint32_t chain) {
  const std::uint32_t prev = Predecessor(entry, slot, chain);
  Chain& c = ChainAt(chain);
  const std::uint32_t next = prev == kNone ? c.head : entries[prev].links[slot].next;
  Link& link = entries[entry].links[slot];
  link.chain = chain;
  link.prev = prev;
  link.next = next;
  if (prev == kNone) {
    c.head = entry;
  } else {
    entries[prev].links[slot].next = entry;
  }
  if (next == kNone) {
    c.tail = entry;
  } else {
    entries[next].links[slot].prev = entry;
  }
}

std::uint32_t RecordIndex::Predecessor(std::uint32_t entry, Slot slot, std::uint32_t chain) const {
  const Chain& c = ChainAt(chain);
  if (c.tail == kNone) return kNone;
  const std::uint64_t label = entries[entry].label;
  if (entries[c.tail].label < label) return c.tail;  // appended, or the chain ends earlier
  const ListRecord* const record = entries[entry].record;
  if (record->next != nullptr) {
    const Link& nextLink = entries[FindEntry(record->next)].links[slot];
    if (nextLink.chain == chain) return nextLink.prev;
  }
  // Back from the chain's tail and back along the list at once; the first to succeed answers.
  std::uint32_t fromTail = c.tail;
  const ListRecord* fromRecord = record->prev;
  for (;;) {
    fromTail = entries[fromTail].links[slot].prev;
    if (fromTail == kNone || entries[fromTail].label < label) return fromTail;
    if (fromRecord == nullptr) return kNone;
    const std::uint32_t candidate = FindEntry(fromRecord);
    if (entries[candidate].links[slot].chain == chain) return candidate;
    fromRecord = fromRecord->prev;
  }
}

void RecordIndex::Detach(std::uint32_t entry, Slot slot) {
  Link& link = entries[entry].links[slot];
  if (link.chain == kNone) return;
  Chain& c = ChainAt(link.chain);
  if (link.prev == kNone) {
    c.head = link.next;
  } else {
    entries[link.prev].links[slot].next = link.next;
  }
  if (link.next == kNone) {
    c.tail = link.prev;
  } else {
    entries[link.next].links[slot].prev = link.prev;
  }
  if (c.head == kNone && link.chain >= 2) FreeChain(link.chain);
  link = Link{};
}

ListRecord* RecordIndex::FirstByName(const char* name) const {
  return HeadOf(FindChain(MakeKey(kName, NameHash(name), name, nullptr, 0)));
}

ListRecord* RecordIndex::FirstFileByName(const char* name) const {
  return HeadOf(FindChain(MakeKey(kFileName, NameHash(name), name, nullptr, 0)));
}

ListRecord* RecordIndex::FirstByNameSection(const char* name, std::int32_t section) const {
  return HeadOf(FindChain(MakeKey(kNameSection, NameHash(name), name, nullptr, section)));
}

ListRecord* RecordIndex::FirstByNamePathSection(const char* name, const char* pathPrefix,
                                                std::int32_t section) const {
  return HeadOf(FindChain(MakeKey(kNamePathSection, NameHash(name), name, pathPrefix, section)));
}

ListRecord* RecordIndex::FirstHeader() const { return HeadOf(kHeaderChain); }

ListRecord* RecordIndex::LastFooter() const {
  const std::uint32_t tail = markers[kFooterChain].tail;
  return tail == kNone ? nullptr : entries[tail].record;
}

}  // namespace vestral
