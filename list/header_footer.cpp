// header_footer.cpp - frames the list with its header and footer and drops what stands outside.
#include <cstdio>
#include <memory>
#include <utility>

#include "app/list_updater.h"

namespace vestral {
namespace {

// Frames the list with its header and footer records, provided at least one of them was found. A
// missing marker is built as a '[' record and linked in at its own end, then whatever lies outside
// the pair is unlinked.
std::unique_ptr<ListRecord> MarkerRecord(const char* marker) {
  auto record = std::make_unique<ListRecord>();
  record->kind = '[';
  record->text.Assign(marker);
  return record;
}

}  // namespace

bool ListUpdater::NormalizeHeaderFooter() {
  const ListRecord* header = records.FindHeader();
  const ListRecord* footer = records.FindFooter();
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
    header = records.Prepend(MarkerRecord(kHeaderMarker));
    Warning("WARNING! Listfile header is added!\n");
  }
  if (footer == nullptr) {
    footer = records.Append(MarkerRecord(kFooterMarker));
    Warning("WARNING! Listfile footer is added!\n");
  }
  // The listed files' pool may be reading the file that a line taken out names: the record stays
  // until the pool ends.
  if (records.Head() != header) {
    while (records.Head() != header) unlinkedWhileRead.push_back(records.Unlink(records.Head()));
    Warning("WARNING! Lines before header are detected!\n");
  }
  if (records.Tail() != footer) {
    while (records.Tail() != footer) unlinkedWhileRead.push_back(records.Unlink(records.Tail()));
    Warning("WARNING! Lines after footer are detected!\n");
  }
  return true;
}

}  // namespace vestral
