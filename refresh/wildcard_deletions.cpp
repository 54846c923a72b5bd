// wildcard_deletions.cpp - warns about wildcard deletion records that still match listed files.
#include <cstring>

#include "app/list_updater.h"
#include "base/text.h"
#include "platform/folder.h"

namespace vestral {

void ListUpdater::CheckWildcardDeletions() {
  for (const ListRecord* r = records.Head(); r != nullptr; r = r->next) {
    if (!IsDeletionRecord(*r) || std::strpbrk(r->name, "*?") == nullptr) continue;
    // The pattern is matched in the directory itself, whatever the record's path prefix.
    platform::DirScan scan;
    if (!scan.Open(folder, r->name)) continue;
    platform::DirEntry entry;
    while (scan.Next(entry)) {
      if (entry.isDirectory || IsSkippedName(entry.name)) continue;
      const ListRecord* listed =
          records.FindByNamePathSection(entry.name, r->pathPrefix, r->section);
      if (listed != nullptr && IsFileRecord(*listed)) {
        Warning("WARNING! Section %03d contains deleting record for file %s!\n", r->section,
                listed->name.c_str());
      }
    }
  }
}

}  // namespace vestral
