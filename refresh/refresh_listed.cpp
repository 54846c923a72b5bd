// refresh_listed.cpp - the refresh phase, and its first pass: the checksums of listed files.
#include <cstdio>
#include <memory>

#include "app/list_updater.h"
#include "base/text.h"
#include "platform/console.h"
#include "platform/folder.h"
#include "refresh/engine/checksum_pool.h"
#include "refresh/engine/directory_reading.h"
#include "refresh/engine/progress_display.h"

namespace vestral {

void ListUpdater::BeginListedChecksums() {
  if (display != nullptr) return;
  display = std::make_unique<ProgressDisplay>(platform::ProbeErrorTerminal(), progressWanted,
                                              checksumThreads, folder);
  listedSums = std::make_unique<ChecksumPool>(
      checksumThreads, folder, display->Begin(ProgressStage::kListedFiles), widestChecksumThreads);
  if (checksumThreads > 1) listedSums->StartAnnouncing();
}

void ListUpdater::BeginDirectoryReading() {
  if (directoryReading != nullptr) return;
  directoryScan = std::make_unique<platform::DirScan>();
  unlisted = UnlistedFiles();
  directoryReading =
      std::make_unique<DirectoryReading>(*directoryScan, folder, checksumThreads > 1,
                                         [this] { GatherUnlisted(*directoryScan, unlisted); });
}

void ListUpdater::EndListedChecksums() {
  // A list that failed never lets the directory's reading gather: it ends unused.
  directoryReading.reset();
  // The pool first: it counts in the line's counters. The line's thread is stopped and the line
  // erased before the next phase prints or writes anything.
  listedSums.reset();
  display.reset();
  unlinkedWhileRead.clear();
}

bool ListUpdater::RefreshDirectory() {
  // The line and the listed files' pool end with the phase, however it ends.
  const ListedChecksumsEnding ending{*this};
  // With other threads, the directory is read while the list is, and its entries are looked up
  // among the records while the listed files are checksummed.
  BeginDirectoryReading();
  directoryReading->Proceed();
  bool ok = RefreshListedFiles();
  // The listed files' pool is done: its threads and descriptors are not the new files'.
  listedSums.reset();
  const bool opened = directoryReading->Finish();
  switch (AddNewFiles(*directoryScan, opened, &unlisted)) {
    case NewFilesOutcome::kNotEnumerated:
      return false;
    case NewFilesOutcome::kReadFailed:
      ok = false;
      break;
    case NewFilesOutcome::kDone:
      break;
  }
  CheckWildcardDeletions();
  return ok;
}

bool ListUpdater::RefreshListedFiles() {
  bool ok = true;
  char path[kPathSize];
  // With other threads, every listed file was announced as the list was read, so that they read
  // them while this loop reports them in list order; with one, or for records that no reading
  // linked, they are announced now.
  const bool announced = listedSums != nullptr && checksumThreads > 1;
  BeginListedChecksums();
  if (!announced) {
    for (const ListRecord* r = records.Head(); r != nullptr; r = r->next) {
      if (IsFileRecord(*r)) listedSums->Announce(r->name);
    }
  }
  ChecksumPool& pool = *listedSums;
  pool.AllAnnounced();
  for (const ListRecord* r = records.Head(); r != nullptr; r = r->next) {
    if (!IsFileRecord(*r)) continue;
    // The path prefix takes no part: every listed file lives in the directory itself. A path
    // that does not fit opens nothing, and is not found, as a missing file is.
    JoinPath(path, directory, r->name);
    const FileChecksum sum = pool.Checksum(r->name);
    if (sum.status == ChecksumStatus::kAbsent || sum.status == ChecksumStatus::kCannotOpen) {
      Print("ERROR! File %s is not found in %s !\n", r->name.c_str(), directory);
      // There but refused (a permission, a dangling link, no descriptor left): the message alone
      // would call it missing.
      if (sum.status == ChecksumStatus::kCannotOpen) Reason("cannot open", path, sum.error);
      ok = false;
      continue;
    }
    if (sum.status == ChecksumStatus::kReadError) {
      // A checksum of part of the file would be a silently wrong list.
      Print("ERROR! Error reading file %s !\n", path);
      Reason("cannot read", path, sum.error);
      ok = false;
      continue;
    }
    if (sum.crc == r->crc) {
      if (!quietUnchanged) Print("INFO: CRC is not changed for file %s \n", r->name.c_str());
    } else {
      if (!quietChanged) Print("INFO: CRC is changed for file %s \n", r->name.c_str());
    }
    records.SetCrc(r, sum.crc);
  }
  return ok;
}

}  // namespace vestral
