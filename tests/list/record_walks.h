// record_walks.h - the plain walks of a list that its index stands in for, as the tests' reference.
#pragma once

#include <cstdint>

#include "base/text.h"
#include "list/record_list.h"

namespace vestral {

// The walks the index stands in for: the first match from the head, the footer from the tail.
inline const ListRecord* WalkByNameSection(const RecordList& l, const char* name,
                                           std::int32_t section) {
  for (const ListRecord* r = l.Head(); r != nullptr; r = r->next) {
    if (r->section == section && FoldedEquals(r->name, name)) return r;
  }
  return nullptr;
}
inline const ListRecord* WalkByNamePathSection(const RecordList& l, const char* name,
                                               const char* prefix, std::int32_t section) {
  for (const ListRecord* r = l.Head(); r != nullptr; r = r->next) {
    if (r->section == section && FoldedEquals(r->name, name) &&
        FoldedEquals(r->pathPrefix, prefix)) {
      return r;
    }
  }
  return nullptr;
}
inline const ListRecord* WalkListedFile(const RecordList& l, const char* name) {
  for (const ListRecord* r = l.Head(); r != nullptr; r = r->next) {
    if (IsFileRecord(*r) && FoldedEquals(r->name, name)) return r;
  }
  return nullptr;
}
inline const ListRecord* WalkByName(const RecordList& l, const char* name) {
  for (const ListRecord* r = l.Head(); r != nullptr; r = r->next) {
    if (FoldedEquals(r->name, name)) return r;
  }
  return nullptr;
}
inline const ListRecord* WalkHeader(const RecordList& l) {
  for (const ListRecord* r = l.Head(); r != nullptr; r = r->next) {
    if (IsHeaderRecord(*r)) return r;
  }
  return nullptr;
}
inline const ListRecord* WalkFooter(const RecordList& l) {
  for (const ListRecord* r = l.Tail(); r != nullptr; r = r->prev) {
    if (IsFooterRecord(*r)) return r;
  }
  return nullptr;
}

}  // namespace vestral
