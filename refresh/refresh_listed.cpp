// refresh_listed.cpp - the refresh phase, and its first pass: the checksums of listed files.
#include <cstdio>

#include "app/list_updater.h"
#include "base/text.h"
#include "platform/file_system.h"
#include "platform/terminal.h"
#include "refresh/engine/checksum_pool.h"
#include "refresh/engine/directory_reading.h"
#include "refresh/engine/progress_display.h"

namespace vestral {

bool ListUpdater::RefreshDirectory() {
  // The line lives as long as the phase: its thread is stopped and the line erased on every way
  // out, before the next phase prints or writes anything.
  struct DisplayForThePhase {
    ListUpdater& updater;
    ProgressDisplay display;
    explicit DisplayForThePhase(ListUpdater& u)
        : updater(u),
          display(platform::ProbeErrorTerminal(), u.progressWanted, u.checksumThreads, u.folder) {
      updater.progress = &display;
      updater.messages = &display;
    }
    ~DisplayForThePhase() {
      updater.progress = nullptr;
      updater.messages = nullptr;
    }
  } displayed(*this);
  // With other threads, the directory is read while the listed files are checksummed.
  platform::DirScan scan;
  DirectoryReading reading(scan, folder, checksumThreads > 1);
  bool ok = RefreshListedFiles();
  const bool opened = reading.Finish();
  switch (AddNewFiles(scan, opened)) {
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
  // Every listed file is announced first, so that other threads read them while this loop
  // reports them in list order.
  ChecksumPool pool(checksumThreads, folder,
                    progress != nullptr ? progress->Begin(ProgressStage::kListedFiles) : nullptr,
                    widestChecksumThreads);
  for (const ListRecord* r = records.Head(); r != nullptr; r = r->next) {
    if (IsFileRecord(*r)) pool.Announce(r->name);
  }
  pool.Start();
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
