// refresh_listed.cpp - the refresh phase, and its first pass: the checksums of listed files.
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "app/list_updater.h"
#include "platform/file_system.h"
#include "platform/text.h"
#include "platform/wildcard.h"
#include "refresh/checksum_pool.h"
#include "refresh/file_crc32.h"

namespace vestral {

bool ListUpdater::RefreshDirectory() {
  bool ok = true;
  // The directory is read before the new-file pass needs it: with other threads while the
  // listed files are checksummed, with one before them, so that its entries tell which listed
  // files are regular files (whose reading ends at their first short read). Nothing in the run
  // changes the directory before the new-file pass, which so finds the same entries as if it
  // had read them itself.
  platform::DirScan scan;
  bool scanned = false;
  char pattern[kPathSize];
  // Joined on every way out, so the scan never outlives what it writes to.
  struct Scanning {
    std::thread thread;
    bool Join() {
      if (!thread.joinable()) return false;
      thread.join();
      return true;
    }
    ~Scanning() { Join(); }
  } scanning;
  const bool early = !records.IsEmpty() && JoinPath(pattern, directory, "*.*");
  bool scanDone = false;
  if (early && checksumThreads == 1) {
    scanned = scan.Open(pattern);
    scanDone = true;
    ok = RefreshListedFiles(scanned ? &scan : nullptr);
  } else {
    if (early) {
      try {
        scanning.thread = std::thread([&] { scanned = scan.Open(pattern); });
      } catch (...) {
        // No thread: the new-file pass reads the directory itself.
      }
    }
    ok = RefreshListedFiles();
    scanDone = scanning.Join();
  }
  const NewFilesOutcome outcome = scanDone ? AddNewFiles(scan, scanned) : AddNewFiles();
  switch (outcome) {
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

bool ListUpdater::RefreshListedFiles(platform::DirScan* scan) {
  bool ok = true;
  char path[kPathSize];
  // Every listed file is announced first, so that other threads read them while this loop
  // reports them in list order.
  ChecksumPool pool(checksumThreads, directory);
  // A list written by this tool stands in the scan's order: one walk along both finds each
  // listed name's entry. A name met out of that order is only not known to be regular.
  const bool walking = scan != nullptr && scan->Rewind();
  platform::DirEntry entry;
  bool more = walking && scan->Next(entry);
  for (const ListRecord* r = records.Head(); r != nullptr; r = r->next) {
    if (!IsFileRecord(*r) || !JoinPath(path, directory, r->name)) continue;
    while (more && platform::CompareEntryNames(entry.name, r->name) < 0) more = scan->Next(entry);
    pool.Expect(r->name, more && entry.isRegular && std::strcmp(entry.name, r->name) == 0);
  }
  if (walking) scan->Rewind();
  pool.Start();
  for (ListRecord* r = records.Head(); r != nullptr; r = r->next) {
    if (!IsFileRecord(*r)) continue;
    // The path prefix takes no part: every listed file lives in the directory itself.
    const bool fits = JoinPath(path, directory, r->name);
    const FileChecksum sum =
        fits ? pool.Checksum(r->name) : FileChecksum{ChecksumStatus::kCannotOpen, 0};
    if (sum.status == ChecksumStatus::kCannotOpen) {
      std::printf("ERROR! File %s is not found in %s !\n", r->name.c_str(), directory);
      ok = false;
      continue;
    }
    if (sum.status == ChecksumStatus::kReadError) {
      // A checksum of part of the file would be a silently wrong list.
      std::printf("ERROR! Error reading file %s !\n", path);
      ok = false;
      continue;
    }
    if (sum.crc == r->crc) {
      if (!quietUnchanged) std::printf("INFO: CRC is not changed for file %s \n", r->name.c_str());
    } else {
      if (!quietChanged) std::printf("INFO: CRC is changed for file %s \n", r->name.c_str());
    }
    r->crc = sum.crc;
  }
  return ok;
}

}  // namespace vestral
