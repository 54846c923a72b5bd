// record_list.cpp - linking records, and letting go of them.
#include "list/record_list.h"

#include <utility>

namespace vestral {

// Keeps records in a doubly linked chain that owns them from the moment they are linked until they
// are unlinked or cleared. Each way of adding ends in LinkBetween, which updates the chain, the
// lookup index and the slot count together; Unlink reverses all three. The slot count lets several
// lists be emptied in one step.
RecordList::~RecordList() { Clear(); }

const ListRecord* RecordList::Append(std::unique_ptr<ListRecord> record) {
  return LinkBetween(std::move(record), tail, nullptr, RecordIndex::Place::kTail);
}

const ListRecord* RecordList::Prepend(std::unique_ptr<ListRecord> record) {
  return LinkBetween(std::move(record), nullptr, head, RecordIndex::Place::kHead);
}

// Needs a non-empty list, since `tail` is dereferenced; with a single record, `tail->prev` is null
// and the new record becomes the head.
const ListRecord* RecordList::InsertBeforeTail(std::unique_ptr<ListRecord> record) {
  return LinkBetween(std::move(record), Owned(tail->prev), tail, RecordIndex::Place::kBeforeTail);
}

const ListRecord* RecordList::LinkBetween(std::unique_ptr<ListRecord> owned, ListRecord* before,
                                          ListRecord* after, RecordIndex::Place place) {
  // The step that may throw comes first, while `owned` still frees the record and the chain is
  // unchanged.
  index.MakeRoomFor(*owned);
  ListRecord* const record = owned.release();
  record->prev = before;
  record->next = after;
  if (before == nullptr) {
    head = record;
  } else {
    before->next = record;
  }
  if (after == nullptr) {
    tail = record;
  } else {
    after->prev = record;
  }
  index.Linked(record, place);
  slotsHeld += SlotsOf(*record);
  return record;
}

std::unique_ptr<ListRecord> RecordList::Unlink(const ListRecord* record) {
  // Must precede the relinking: the index may walk on from `record->next`.
  index.Unlinking(record);
  if (record->next != nullptr) {
    Owned(record->next)->prev = record->prev;
  } else {
    tail = Owned(record->prev);
  }
  if (record->prev != nullptr) {
    Owned(record->prev)->next = record->next;
  } else {
    head = Owned(record->next);
  }
  slotsHeld -= SlotsOf(*record);
  return std::unique_ptr<ListRecord>(Owned(record));
}

void RecordList::Clear() {
  // From the tail, taking each record's predecessor before the record is freed.
  const ListRecord* record = tail;
  while (record != nullptr) {
    const ListRecord* previous = record->prev;
    delete record;
    record = previous;
  }
  Forget();
}

// Frees no record, so callers delete them beforehand or release their memory right after.
void RecordList::Forget() {
  head = nullptr;
  tail = nullptr;
  slotsHeld = 0;
  index.Clear();
}

void RecordList::ClearTogether(std::initializer_list<RecordList*> lists) {
  std::size_t held = 0;
  for (const RecordList* list : lists) held += list->slotsHeld;
  // With lists holding 5 and 3 slots, 8 in use allows the bulk release; 9 means a record lives
  // elsewhere, so each list frees only its own.
  if (held != RecordSlotsInUse()) {
    for (RecordList* list : lists) list->Clear();
    return;
  }
  // Every slot in use is one of these lists': the blocks go back whole, and no record is visited.
  for (RecordList* list : lists) list->Forget();
  ReleaseRecordMemory();
}

void RecordList::AddExclusion(const char* name) {
  if (FindByName(name) != nullptr) return;
  auto record = std::make_unique<ListRecord>();
  record->name.Assign(name);
  Append(std::move(record));
}

}  // namespace vestral
