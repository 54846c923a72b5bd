// record_list.h - the owning doubly linked list of records, with the lookups of the passes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "list/list_record.h"
#include "list/record_index.h"

namespace vestral {

// Owns its records: a record stands in one list at most; whoever unlinks a record frees it.
// Names and path prefixes are compared with only 'A'-'Z' folded.
// While a record is linked, its fields other than `crc` (and the links, which the list keeps)
// stay as they were when it was linked: the lookups answer from an index built at that moment.
// Records are linked only where the tool puts them: at the head (a missing header), at the tail
// (the lines as they are read, a missing footer) and before the tail (new files, before the
// footer); any record may be unlinked.
class RecordList {
 public:
  RecordList() = default;
  virtual ~RecordList();
  RecordList(const RecordList&) = delete;
  RecordList& operator=(const RecordList&) = delete;

  ListRecord* Head() const { return head; }
  ListRecord* Tail() const { return tail; }
  bool IsEmpty() const { return head == nullptr; }

  // Linking. `record` stands in no list, and the list takes it over: false when memory for the
  // index is short, and then the record has been freed and the list is as it was.
  [[nodiscard]] bool Append(ListRecord* record);
  [[nodiscard]] bool Prepend(ListRecord* record);
  // Links `record` directly before the tail; the list is not empty.
  [[nodiscard]] bool InsertBeforeTail(ListRecord* record);
  // Takes `record` out of this list without freeing it; its own links are left as they were.
  void Unlink(ListRecord* record);
  // Frees every record, from the tail to the head.
  void Clear();
  // A capacity hint: about `records` more records will be linked.
  void ReserveFor(std::size_t records) { index.ReserveFor(records); }

  // Adds `name` unless a record of that name is already there: each excluded name once, in the
  // spelling it first had. False when memory for the record cannot be obtained.
  bool AddExclusion(const char* name);

  // Lookups: the first match counted from the head, or nullptr; each costs a hash probe.
  ListRecord* FindByNameSection(const char* name, std::int32_t section) const;
  ListRecord* FindByNamePathSection(const char* name, const char* pathPrefix,
                                    std::int32_t section) const;
  ListRecord* FindListedFile(const char* name) const;  // file records ('+' or '=') only
  ListRecord* FindByName(const char* name) const;
  ListRecord* FindHeader() const;
  // The footer record nearest the tail.
  ListRecord* FindFooter() const;
  // A hint that FindListedFile(name) comes soon: the memory that it looks in first is fetched
  // meanwhile, so that a run of lookups overlaps their waits for it.
  void PrefetchListedFile(const char* name) const { index.PrefetchName(name); }

 private:
  ListRecord* head = nullptr;
  ListRecord* tail = nullptr;
  RecordIndex index;
};

// The lists a run holds.
class UpdaterRecordList final : public RecordList {};

}  // namespace vestral
