// record_list.cpp - linking records and looking them up.
#include "list/record_list.h"

#include <utility>

namespace vestral {

RecordList::~RecordList() { Clear(); }

const ListRecord* RecordList::Append(std::unique_ptr<ListRecord> owned) {
  index.MakeRoomFor(*owned);
  ListRecord* const record = owned.release();
  record->next = nullptr;
  record->prev = tail;
  if (tail == nullptr) {
    head = record;
  } else {
    tail->next = record;
  }
  tail = record;
  index.Linked(record, RecordIndex::Place::kTail);
  slotsHeld += SlotsOf(*record);
  return record;
}

const ListRecord* RecordList::Prepend(std::unique_ptr<ListRecord> owned) {
  index.MakeRoomFor(*owned);
  ListRecord* const record = owned.release();
  record->prev = nullptr;
  record->next = head;
  if (head == nullptr) {
    tail = record;
  } else {
    head->prev = record;
  }
  head = record;
  index.Linked(record, RecordIndex::Place::kHead);
  slotsHeld += SlotsOf(*record);
  return record;
}

const ListRecord* RecordList::InsertBeforeTail(std::unique_ptr<ListRecord> owned) {
  index.MakeRoomFor(*owned);
  ListRecord* const record = owned.release();
  ListRecord* const position = tail;
  record->prev = position->prev;
  if (position->prev == nullptr) {
    head = record;
  } else {
    Owned(position->prev)->next = record;
  }
  record->next = position;
  position->prev = record;
  index.Linked(record, RecordIndex::Place::kBeforeTail);
  slotsHeld += SlotsOf(*record);
  return record;
}

std::unique_ptr<ListRecord> RecordList::Unlink(const ListRecord* record) {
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
  head = nullptr;
  tail = nullptr;
  slotsHeld = 0;
  index.Clear();
}

void RecordList::ClearTogether(std::initializer_list<RecordList*> lists) {
  std::size_t held = 0;
  for (const RecordList* list : lists) held += list->slotsHeld;
  if (held != RecordSlotsInUse()) {
    for (RecordList* list : lists) list->Clear();
    return;
  }
  // Every slot in use is one of these lists': the blocks go back whole, and no record is visited.
  for (RecordList* list : lists) {
    list->head = nullptr;
    list->tail = nullptr;
    list->slotsHeld = 0;
    list->index.Clear();
  }
  ReleaseRecordMemory();
}

void RecordList::AddExclusion(const char* name) {
  if (FindByName(name) != nullptr) return;
  auto record = std::make_unique<ListRecord>();
  record->name.Assign(name);
  Append(std::move(record));
}

const ListRecord* RecordList::FindByNameSection(const char* name, std::int32_t section) const {
  return index.FirstByNameSection(name, section);
}

const ListRecord* RecordList::FindByNamePathSection(const char* name, const char* pathPrefix,
                                                    std::int32_t section) const {
  return index.FirstByNamePathSection(name, pathPrefix, section);
}

const ListRecord* RecordList::FindListedFile(const char* name) const {
  return index.FirstFileByName(name);
}

const ListRecord* RecordList::FindByName(const char* name) const { return index.FirstByName(name); }

const ListRecord* RecordList::FindHeader() const { return index.FirstHeader(); }

const ListRecord* RecordList::FindFooter() const { return index.LastFooter(); }

}  // namespace vestral
