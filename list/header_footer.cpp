// header_footer.cpp - frames the list with its header and footer and drops what stands outside.
#include <cstdio>
#include <new>

#include "app/list_updater.h"

namespace vestral {
namespace {

ListRecord* NewMarkerRecord(const char* marker) {
  ListRecord* record = NewRecord();
  if (record == nullptr) return nullptr;
  record->kind = '[';
  if (!AssignField(record->text, marker)) {
    delete record;
    return nullptr;
  }
  return record;
}

}  // namespace

bool ListUpdater::NormalizeHeaderFooter() {
  ListRecord* header = records.FindHeader();
  ListRecord* footer = records.FindFooter();
  if (header == nullptr && footer == nullptr) return true;
  if (header == records.Head() && footer == records.Tail()) return true;

  if (header != nullptr && footer != nullptr) {
    const ListRecord* r = header;
    while (r != nullptr && r != footer) r = r->next;
    if (r == nullptr) {
      Print("ERROR! File header is located after file footer!\n");
      return false;
    }
  }
  if (header == nullptr) {
    header = NewMarkerRecord(kHeaderMarker);
    if (header == nullptr) return false;
    if (!records.Prepend(header)) {
      Print("ERROR! Not enough memory!\n");
      return false;
    }
    Warning("WARNING! Listfile header is added!\n");
  }
  if (footer == nullptr) {
    footer = NewMarkerRecord(kFooterMarker);
    if (footer == nullptr) return false;
    if (!records.Append(footer)) {
      Print("ERROR! Not enough memory!\n");
      return false;
    }
    Warning("WARNING! Listfile footer is added!\n");
  }
  if (records.Head() != header) {
    while (records.Head() != header) {
      ListRecord* dropped = records.Head();
      records.Unlink(dropped);
      delete dropped;
    }
    Warning("WARNING! Lines before header are detected!\n");
  }
  if (records.Tail() != footer) {
    while (records.Tail() != footer) {
      ListRecord* dropped = records.Tail();
      records.Unlink(dropped);
      delete dropped;
    }
    Warning("WARNING! Lines after footer are detected!\n");
  }
  return true;
}

}  // namespace vestral
