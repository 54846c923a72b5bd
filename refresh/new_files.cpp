// new_files.cpp - adds a record for every file of the directory that no file record names.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/list_updater.h"
#include "base/text.h"
#include "list/list_line.h"
#include "platform/folder.h"
#include "platform/temp_file.h"
#include "refresh/engine/checksum_pool.h"
#include "refresh/engine/progress_display.h"

namespace vestral {
namespace {

// Whether a new file's record, as it would be written, reads back as itself on the next run: a
// name with a comma, a line end, a Ctrl-Z or a path separator, or one too long for a line that
// is read whole, would leave a list that every later run refuses or misreads.
ReadBack ReadBackOfNewRecord(const char* name) {
  ListRecord record;
  record.name.Assign(name);
  record.kind = '+';
  record.padCount = 1;
  return ReadBackOf(record);
}

}  // namespace

void ListUpdater::GatherUnlisted(platform::DirScan& scan, UnlistedFiles& into) const {
  char path[kPathSize];
  // The entries are read a few ahead: each one's lookup among the listed files is asked for as it
  // is read, so that the lookups' waits for memory overlap (100,000 listed files: 8 ms sooner).
  LookAhead<platform::DirEntry, 8> entries;
  const auto readEntry = [&](platform::DirEntry& entry) {
    if (!scan.Next(entry)) return false;
    records.PrefetchListedFile(entry.name);
    return true;
  };
  while (const platform::DirEntry* entry = entries.Next(readEntry)) {
    if (entry->isDirectory || entry->isSpecial) continue;
    if (platform::IsTempFileName(entry->name)) {
      into.tempNamesSeen = true;
      continue;
    }
    if (IsSkippedName(entry->name)) continue;
    if (records.FindListedFile(entry->name) != nullptr) continue;
    into.files.push_back(
        {into.names.size(), JoinPath(path, directory, entry->name), entry->isExact, false});
    into.names.append(entry->name, std::strlen(entry->name) + 1);
  }
}

ListUpdater::NewFilesOutcome ListUpdater::AddNewFiles(platform::DirScan& scan, bool opened,
                                                      UnlistedFiles* gathered) {
  if (!opened) {
    Print("ERROR! Can't process %s directory! \n", directory);
    Reason("cannot read directory", directory, scan.Error());
    return NewFilesOutcome::kNotEnumerated;
  }
  // The entries that no file record names are gathered first, so that other threads read their
  // files while the loop below reports them in enumeration order.
  UnlistedFiles gatheredHere;
  if (gathered == nullptr) {
    GatherUnlisted(scan, gatheredHere);
    gathered = &gatheredHere;
  }
  if (gathered->tempNamesSeen) tempNamesSeen = true;
  const std::string& names = gathered->names;
  std::vector<UnlistedFiles::File>& found = gathered->files;
  for (UnlistedFiles::File& file : found) {
    // A name that does not spell the file exactly would list another name, or none at all.
    file.readsBack =
        file.isExact && ReadBackOfNewRecord(names.data() + file.offset) == ReadBack::kSameRecord;
  }
  records.ReserveFor(found.size());

  WorkCounters* const counters =
      display != nullptr ? display->Begin(ProgressStage::kNewFiles) : nullptr;
  ChecksumPool pool(checksumThreads, folder, counters, widestChecksumThreads);
  // One thread reads each file when the loop below comes to it; its files are announced only
  // where the progress line counts them, for the pass's total: the table of them costs memory
  // that the run otherwise does without.
  const bool announce = checksumThreads > 1 || counters != nullptr;
  const char* lastNew = nullptr;
  for (const UnlistedFiles::File& f : found) {
    const char* name = names.data() + f.offset;
    // A file that gets no record is not read. Names equal but for case come one after the
    // other; once the first has its record, the loop below finds the others listed and reads
    // none of them.
    if (!announce || !f.readsBack) continue;
    if (lastNew != nullptr && FoldedEquals(name, lastNew)) continue;
    lastNew = name;
    // A directory holds every name once.
    if (f.fits) pool.AnnounceFirst(name);
  }
  pool.AllAnnounced();

  bool ok = true;
  for (const UnlistedFiles::File& f : found) {
    const char* name = names.data() + f.offset;
    // A twin of an earlier new file is listed by now, unless that one could not be added.
    if (records.FindListedFile(name) != nullptr) continue;
    if (!f.readsBack) {
      Print("ERROR! File name %s can't be written to listfile!\n", name);
      ok = false;
      continue;
    }

    const FileChecksum sum =
        f.fits ? pool.Checksum(name) : FileChecksum{ChecksumStatus::kCannotOpen, 0};
    // Gone since the directory was read, as the partial files of a downloader go: it was never
    // a file of the folder, and neither a message nor its deletion record's removal is its due.
    if (sum.status == ChecksumStatus::kAbsent) continue;

    // The file has come back: its deletion record of the last section goes first.
    const ListRecord* deletion = records.FindByNamePathSection(name, "", lastSection);
    if (deletion != nullptr && IsDeletionRecord(*deletion)) {
      Warning("WARNING! Line '-%s' is deleted from listfile!\n", name);
      records.Unlink(deletion);
    }

    if (sum.status != ChecksumStatus::kOk) {
      const std::string shownPath = std::string(directory) + name;
      Print("ERROR! Error reading file %s !\n", shownPath.c_str());
      Reason(sum.status == ChecksumStatus::kReadError ? "cannot read" : "cannot open",
             shownPath.c_str(), sum.error);
      ok = false;
      continue;
    }
    auto record = std::make_unique<ListRecord>();
    record->name.Assign(name);
    record->kind = '+';
    record->padCount = 1;
    record->crc = sum.crc;
    Warning("WARNING! New file %s is added to listfile! \n", name);
    AddNewRecord(std::move(record));
  }
  return ok ? NewFilesOutcome::kDone : NewFilesOutcome::kReadFailed;
}

void ListUpdater::AddNewRecord(std::unique_ptr<ListRecord> record) {
  record->section = lastSection;
  // The reading phase has put the frame in place: a footer, when there is one, is the tail.
  if (records.FindFooter() != nullptr) {
    records.InsertBeforeTail(std::move(record));
  } else {
    records.Append(std::move(record));
  }
}

}  // namespace vestral
