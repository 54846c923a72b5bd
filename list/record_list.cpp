// record_list.cpp - linking records and looking them up.
#include "list/record_list.h"

#include <new>

namespace vestral {

RecordList::~RecordList() { Clear(); }

bool RecordList::Append(ListRecord* record) {
  if (!index.MakeRoomFor(*record)) {
    delete record;
    return false;
  }
  record->next = nullptr;
  record->prev = tail;
  if (tail == nullptr) {
    head = record;
  } else {
    tail->next = record;
  }
  tail = record;
  index.Linked(record, RecordIndex::Place::kTail);
  return true;
}

bool RecordList::Prepend(ListRecord* record) {
  if (!index.MakeRoomFor(*record)) {
    delete record;
    return false;
  }
  record->prev = nullptr;
  record->next = head;
  if (head == nullptr) {
    tail = record;
  } else {
    head->prev = record;
  }
  head = record;
  index.Linked(record, RecordIndex::Place::kHead);
  return true;
}

bool RecordList::InsertBeforeTail(ListRecord* record) {
  if (!index.MakeRoomFor(*record)) {
    delete record;
    return false;
  }
  ListRecord* const position = tail;
  record->prev = position->prev;
  if (position->prev == nullptr) {
    head = record;
  } else {
    position->prev->next = record;
  }
  record->next = position;
  position->prev = record;
  index.Linked(record, RecordIndex::Place::kBeforeTail);
  return true;
}

void RecordList::Unlink(ListRecord* record) {
  index.Unlinking(record);
  if (record->next != nullptr) {
    record->next->prev = record->prev;
  } else {
    tail = record->prev;
  }
  if (record->prev != nullptr) {
    record->prev->next = record->next;
  } else {
    head = record->next;
  }
}

void RecordList::Clear() {
  // From the tail, taking each record's predecessor before the record is freed.
  ListRecord* record = tail;
  while (record != nullptr) {
    ListRecord* previous = record->prev;
    delete record;
    record = previous;
  }
  head = nullptr;
  tail = nullptr;
  index.Clear();
}

bool RecordList::AddExclusion(const char* name) {
  if (FindByName(name) != nullptr) return true;
  ListRecord* record = new (std::nothrow) ListRecord;
  if (record == nullptr || !record->name.Assign(name)) {
    delete record;
    return false;
  }
  return Append(record);
}

ListRecord* RecordList::FindByNameSection(const char* name, std::int32_t section) const {
  return index.FirstByNameSection(name, section);
}

ListRecord* RecordList::FindByNamePathSection(const char* name, const char* pathPrefix,
                                              std::int32_t section) const {
  return index.FirstByNamePathSection(name, pathPrefix, section);
}

ListRecord* RecordList::FindListedFile(const char* name) const {
  return index.FirstFileByName(name);
}

ListRecord* RecordList::FindByName(const char* name) const { return index.FirstByName(name); }

ListRecord* RecordList::FindHeader() const { return index.FirstHeader(); }

ListRecord* RecordList::FindFooter() const { return index.LastFooter(); }

}  // namespace vestral
