// record_list.h - the owning doubly linked list of records, its lookups and their look-ahead ring.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>

#include "list/list_record.h"
#include "list/record_index.h"

namespace vestral {

// Owns its records: a record stands in one list at most, and goes in and out of it as a
// std::unique_ptr, so that no record is ever in nobody's hands. Names and path prefixes are
// compared with only 'A'-'Z' folded.
// A linked record is handed out as const: its fields other than `crc`, which SetCrc changes,
// stay as they were when it was linked, since the lookups answer from an index built at that
// moment. Records are linked only where the tool puts them: at the head (a missing header), at
// the tail (the lines as they are read, a missing footer) and before the tail (new files, before
// the footer); any record may be unlinked.
class RecordList {
 public:
  RecordList() = default;
  ~RecordList();
  RecordList(const RecordList&) = delete;
  RecordList& operator=(const RecordList&) = delete;

  const ListRecord* Head() const { return head; }
  const ListRecord* Tail() const { return tail; }

  // Linking: the list takes `record` over and returns it, linked. When memory for the index is
  // short they throw std::bad_alloc; the record is then freed and the list is as it was.
  const ListRecord* Append(std::unique_ptr<ListRecord> record);
  const ListRecord* Prepend(std::unique_ptr<ListRecord> record);
  // Links `record` directly before the tail; the list is not empty.
  const ListRecord* InsertBeforeTail(std::unique_ptr<ListRecord> record);
  // Takes `record` out of this list and hands it back; its own links are left as they were.
  // Dropping what it returns frees the record.
  std::unique_ptr<ListRecord> Unlink(const ListRecord* record);
  // The one field of a linked record that may change: no lookup depends on it.
  void SetCrc(const ListRecord* record, std::uint32_t crc) { Owned(record)->crc = crc; }
  // Frees every record, from the tail to the head.
  void Clear();
  // Frees the records of `lists`, as Clear does; where they hold every record and text the run
  // has, all at once, with the memory they came from.
  static void ClearTogether(std::initializer_list<RecordList*> lists);
  // A capacity hint: about `records` more records will be linked.
  void ReserveFor(std::size_t records) { index.ReserveFor(records); }

  // Adds `name` unless a record of that name is already there: each excluded name once, in the
  // spelling it first had.
  void AddExclusion(const char* name);

  // Lookups: the first match counted from the head, or nullptr; each costs a hash probe.
  const ListRecord* FindByNameSection(const char* name, std::int32_t section) const {
    return index.FirstByNameSection(name, section);
  }
  const ListRecord* FindByNamePathSection(const char* name, const char* pathPrefix,
                                          std::int32_t section) const {
    return index.FirstByNamePathSection(name, pathPrefix, section);
  }
  // File records ('+' or '=') only.
  const ListRecord* FindListedFile(const char* name) const { return index.FirstFileByName(name); }
  const ListRecord* FindByName(const char* name) const { return index.FirstByName(name); }
  const ListRecord* FindHeader() const { return index.FirstHeader(); }
  // The footer record nearest the tail.
  const ListRecord* FindFooter() const { return index.LastFooter(); }
  // A hint that FindListedFile(name) comes soon: the memory that it looks in first is fetched
  // meanwhile, so that a run of lookups overlaps their waits for it.
  void PrefetchListedFile(const char* name) const { index.PrefetchName(name); }
  // A hint that `record` is looked up by name, path prefix and section and linked soon.
  void PrefetchLinking(const ListRecord& record) const { index.PrefetchLinking(record); }

 private:
  // Every record linked here was handed over as a mutable object: the list, which owns it, may
  // change it.
  static ListRecord* Owned(const ListRecord* record) { return const_cast<ListRecord*>(record); }
  // Links `owned` between `before` and `after`, either of which is nullptr at an end of the list.
  const ListRecord* LinkBetween(std::unique_ptr<ListRecord> owned, ListRecord* before,
                                ListRecord* after, RecordIndex::Place place);
  // Lets go of every record without freeing one: their memory is freed, or given back whole.
  void Forget();

  // The slots of the record pool that a record holds: its own and one for each text it has.
  static std::size_t SlotsOf(const ListRecord& record) {
    return std::size_t{1} + (record.name.c_str()[0] != '\0') + (record.text.c_str()[0] != '\0') +
           (record.pathPrefix.c_str()[0] != '\0');
  }

  ListRecord* head = nullptr;
  ListRecord* tail = nullptr;
  std::size_t slotsHeld = 0;  // by the records linked here, whose texts stay as linked
  RecordIndex index;
};

// What reads the items whose lookups the hints above announce (the list's lines, the directory's
// entries): up to N read and not yet delivered, each announced as it is read, so that the lookups'
// waits for memory overlap. `read(T&)` fills one item and says whether there was one; once it says
// no, it is not called again.
template <typename T, std::size_t N>
class LookAhead {
 public:
  // The oldest item read, which stays in place until the next call; nullptr after the last.
  template <typename Read>
  T* Next(Read&& read) {
    while (!ended && count < N) {
      ended = !read(ring[(first + count) % N]);
      if (!ended) ++count;
    }
    if (count == 0) return nullptr;
    T* oldest = &ring[first];
    first = (first + 1) % N;
    --count;
    return oldest;
  }

 private:
  T ring[N];
  std::size_t first = 0;  // the oldest item read
  std::size_t count = 0;  // items read and not yet delivered
  bool ended = false;
};

}  // namespace vestral
