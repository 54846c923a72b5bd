// new_files.cpp - adds a record for every file of the directory that no file record names.
#include <cstdio>
#include <string>

#include "app/list_updater.h"
#include "platform/file_system.h"
#include "platform/text.h"
#include "refresh/file_crc32.h"

namespace vestral {

ListUpdater::NewFilesOutcome ListUpdater::AddNewFiles() {
  char path[kPathSize];
  platform::DirScan scan;
  if (!JoinPath(path, directory, "*.*") || !scan.Open(path)) {
    std::printf("ERROR! Can't process %s directory! \n", directory);
    return NewFilesOutcome::kNotEnumerated;
  }
  bool ok = true;
  platform::DirEntry entry;
  while (scan.Next(entry)) {
    if (entry.isDirectory || IsSkippedName(entry.name)) continue;
    if (records.FindListedFile(entry.name) != nullptr) continue;

    // The file has come back: its deletion record of the last section goes first.
    ListRecord* deletion = records.FindByNamePathSection(entry.name, "", lastSection);
    if (deletion != nullptr && IsDeletionRecord(*deletion)) {
      Warning("WARNING! Line '-%s' is deleted from listfile!\n", entry.name);
      records.Unlink(deletion);
      delete deletion;
    }

    const bool fits = JoinPath(path, directory, entry.name);
    const FileChecksum sum =
        fits ? ChecksumFile(path) : FileChecksum{ChecksumStatus::kCannotOpen, 0};
    if (sum.status != ChecksumStatus::kOk) {
      const std::string shownPath = std::string(directory) + entry.name;
      std::printf("ERROR! Error reading file %s !\n", shownPath.c_str());
      ok = false;
      continue;
    }
    ListRecord* record = NewRecord();
    if (record == nullptr) {
      ok = false;
      continue;
    }
    record->kind = '+';
    record->padCount = 1;
    CopyText(record->name, entry.name);
    record->crc = sum.crc;
    Warning("WARNING! New file %s is added to listfile! \n", entry.name);
    AddNewRecord(record);
  }
  return ok ? NewFilesOutcome::kDone : NewFilesOutcome::kReadFailed;
}

void ListUpdater::AddNewRecord(ListRecord* record) {
  record->section = lastSection;
  ListRecord* footer = records.FindFooter();
  if (footer != nullptr) {
    records.InsertBefore(footer, record);
  } else {
    records.Append(record);
  }
}

}  // namespace vestral
