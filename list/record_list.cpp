// record_list.cpp - linking records and looking them up.
#include "list/record_list.h"

#include <new>

#include "platform/text.h"

namespace vestral {

RecordList::~RecordList() { Clear(); }

void RecordList::Append(ListRecord* record) {
  record->next = nullptr;
  record->prev = tail;
  if (tail == nullptr) {
    head = record;
  } else {
    tail->next = record;
  }
  tail = record;
}

void RecordList::Prepend(ListRecord* record) {
  record->prev = nullptr;
  record->next = head;
  if (head == nullptr) {
    tail = record;
  } else {
    head->prev = record;
  }
  head = record;
}

void RecordList::InsertBefore(ListRecord* position, ListRecord* record) {
  record->prev = position->prev;
  if (position->prev == nullptr) {
    head = record;
  } else {
    position->prev->next = record;
  }
  record->next = position;
  position->prev = record;
}

void RecordList::Unlink(ListRecord* record) {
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
}

bool RecordList::AddExclusion(const char* name) {
  if (FindByName(name) != nullptr) return true;
  ListRecord* record = new (std::nothrow) ListRecord;
  if (record == nullptr) return false;
  CopyText(record->name, name);
  Append(record);
  return true;
}

ListRecord* RecordList::FindByNameSection(const char* name, std::int32_t section) const {
  for (ListRecord* r = head; r != nullptr; r = r->next) {
    if (r->section == section && FoldedEquals(r->name, name)) return r;
  }
  return nullptr;
}

ListRecord* RecordList::FindByNamePathSection(const char* name, const char* pathPrefix,
                                              std::int32_t section) const {
  for (ListRecord* r = head; r != nullptr; r = r->next) {
    if (r->section == section && FoldedEquals(r->name, name) &&
        FoldedEquals(r->pathPrefix, pathPrefix)) {
      return r;
    }
  }
  return nullptr;
}

ListRecord* RecordList::FindListedFile(const char* name) const {
  for (ListRecord* r = head; r != nullptr; r = r->next) {
    if (IsFileRecord(*r) && FoldedEquals(r->name, name)) return r;
  }
  return nullptr;
}

ListRecord* RecordList::FindByName(const char* name) const {
  for (ListRecord* r = head; r != nullptr; r = r->next) {
    if (FoldedEquals(r->name, name)) return r;
  }
  return nullptr;
}

ListRecord* RecordList::FindHeader() const {
  for (ListRecord* r = head; r != nullptr; r = r->next) {
    if (IsHeaderRecord(*r)) return r;
  }
  return nullptr;
}

ListRecord* RecordList::FindFooter() const {
  for (ListRecord* r = tail; r != nullptr; r = r->prev) {
    if (IsFooterRecord(*r)) return r;
  }
  return nullptr;
}

}  // namespace vestral
