// list_reader.cpp - reads the list file into records, reporting every malformed line and duplicate.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "app/list_updater.h"
#include "base/text.h"
#include "list/list_line.h"
#include "platform/folder.h"
#include "platform/system_error.h"
#include "platform/temp_file.h"
#include "refresh/engine/checksum_pool.h"

namespace vestral {
namespace {

// A duplicate is judged against the records of the lines read before: a file record by name,
// path prefix and section, a deletion record by name and section whatever its prefix.
bool IsDuplicate(const RecordList& records, const ListRecord& record) {
  const std::int32_t section = record.section;
  if (IsFileRecord(record)) {
    return records.FindByNamePathSection(record.name, record.pathPrefix, section) != nullptr;
  }
  if (IsDeletionRecord(record)) return records.FindByNameSection(record.name, section) != nullptr;
  return false;
}

// The piece is a line end alone ("\n" or "\r\n").
bool IsLineEndOnly(const char* piece) {
  return std::strcmp(piece, "\n") == 0 || std::strcmp(piece, "\r\n") == 0;
}

// The lines of the list, each parsed into a record a few lines before the caller takes it: the
// cells of the index that its duplicate check and its linking look at are asked for meanwhile, so
// that their waits for memory overlap (1,000,000 lines: the reading's largest cost otherwise).
// The section a line's record has is settled here already: a section line is never refused.
class LinesAhead {
 public:
  struct Line {
    std::unique_ptr<ListRecord> record;
    LineVerdict verdict = LineVerdict::kAccepted;
    std::int32_t number = 0;  // in the file, from 1
  };

  LinesAhead(std::FILE* f, const RecordList& r) : file(f), records(r) {}

  // The next line, whose record the caller may take; it stays until the next call. nullptr after
  // the last line, or where a read failed.
  Line* Next() {
    return ahead.Next([this](Line& into) { return ReadInto(into); });
  }
  // LastSystemError right after the read that found no more line.
  int ReadError() const { return readError; }
  std::int32_t Section() const { return section; }  // in effect after the lines read

 private:
  bool ReadInto(Line& into) {
    for (;;) {
      if (std::fgets(line, sizeof line, file) == nullptr) {
        // Right after the read that ended the reading, whose failure it tells.
        readError = platform::LastSystemError();
        return false;
      }
      ++lineNumber;
      // A byte-order mark (Notepad's "UTF-8 with BOM") before the first line is no part of the
      // list: the list read is the same, and it is written back without one. Names stay bytes in
      // the system's own encoding.
      if (lineNumber == 1 && !lineGoesOn && std::strncmp(line, "\xEF\xBB\xBF", 3) == 0) {
        std::memmove(line, line + 3, std::strlen(line + 3) + 1);
      }
      // The line end of a line that filled its piece is no line of its own: an empty record made
      // of it would be written back as one more line on every run.
      const bool endOfFullLine = lineGoesOn && IsLineEndOnly(line);
      lineGoesOn = LineGoesOn(line);
      if (!endOfFullLine) break;
    }
    CutLine(line);
    into.record = std::make_unique<ListRecord>();
    into.verdict = ParseListLine(line, *into.record);
    into.number = lineNumber;
    if (IsSectionLine(line)) section = SectionNumberOf(line);
    into.record->section = static_cast<std::int16_t>(section);
    if (into.verdict != LineVerdict::kInvalidFilename) records.PrefetchLinking(*into.record);
    return true;
  }

  std::FILE* const file;
  const RecordList& records;
  LookAhead<Line, 16> ahead;
  char line[kPieceSize + 1];
  std::int32_t lineNumber = 0;
  bool lineGoesOn = false;
  std::int32_t section = 0;  // of the lines read so far
  int readError = 0;
};

// The index makes room for at most this many records at once; a longer list grows it as it goes.
constexpr std::size_t kMostExpectedRecords = std::size_t{1} << 22;

}  // namespace

bool ListUpdater::ReadListFile() {
  // A list in the directory is read in the folder the run holds; one elsewhere in its own
  // folder, which the writer writes in.
  const bool inFolder = listEntryName[0] != '\0';
  char path[kPathSize];
  // The list is written through a temporary file beside it, whose longer name must fit too: a
  // folder where it cannot is refused before any file is read, not after all are.
  char listFolderPath[kPathSize];
  const bool fits = JoinPath(path, directory, listFileName) && FolderOf(listFolderPath, path) &&
                    platform::TempFileFits(inFolder ? directory : listFolderPath);
  platform::OpenFailure failure = platform::OpenFailure::kCannotOpen;
  int error = 0;
  std::FILE* file = nullptr;
  if (fits) {
    if (!inFolder) listFolder.Open(listFolderPath);
    char opened[kTextSize];
    file = platform::OpenForReading(inFolder ? folder : listFolder,
                                    inFolder ? listEntryName : path + std::strlen(listFolderPath),
                                    &failure, &opened, &error);
    if (file != nullptr) JoinPath(listPathRead, inFolder ? directory : listFolderPath, opened);
  }
  if (file == nullptr) {
    // A list that is there but cannot be read must not be taken for none: the run would replace
    // it with a list of the directory alone. Nor may a path that does not fit: that run could
    // not write its list either.
    if (failure != platform::OpenFailure::kAbsent) {
      Print("ERROR! Error reading listfile %s !\n",
            fits ? path : (std::string(directory) + listFileName).c_str());
      Reason("cannot open", path, error);
      return false;
    }
    Warning("WARNING! Listfile %s is not found!\n", path);
    return true;
  }
  const platform::OwnedStream closing(file);
  listAccess = platform::AccessOf(file);
  listIdentity = platform::IdentityOf(file);

  // About one record for every 24 bytes (a file line with a short name): the index makes room
  // for them at once instead of growing step by step.
  if (std::fseek(file, 0, SEEK_END) == 0) {
    const long size = std::ftell(file);
    if (size > 0) {
      records.ReserveFor(std::min(static_cast<std::size_t>(size) / 24, kMostExpectedRecords));
    }
    std::rewind(file);
  }

  // The listed files are read while the list is: each file record is announced as it is linked.
  // And the directory, for the new-file pass. A list that fails has cost some reads and changed
  // nothing; the line, the pool and the directory's reading end with this phase unless it
  // succeeds, before any message of the next.
  BeginDirectoryReading();
  BeginListedChecksums();
  ListedChecksumsEnding ending{*this};
  ChecksumPool& listed = *listedSums;
  const bool announce = checksumThreads > 1;
  bool ok = true;
  LinesAhead lines(file, records);
  while (LinesAhead::Line* read = lines.Next()) {
    std::unique_ptr<ListRecord>& record = read->record;
    const std::int32_t lineNumber = read->number;
    if (read->verdict == LineVerdict::kInvalidFilename) {
      Print("ERROR! Invalid filename: line number = %d, listfile = %s !\n", lineNumber, path);
    } else if (IsDuplicate(records, *record)) {
      Print(
          "ERROR! Multiple definitions of file %s : section = [%03d], line number = %d, "
          "listfile = %s !\n",
          record->name.c_str(), record->section, lineNumber, path);
    } else if (read->verdict == LineVerdict::kInvalidCrc) {
      Print("ERROR! Invalid CRC: line number = %d, listfile = %s !\n", lineNumber, path);
    } else {
      const ListRecord* linked = records.Append(std::move(record));
      // Once a line has failed, the list is not written: no file is read for it any more. One
      // thread reads a file only when the pass asks for it: its names wait for the pass. The
      // first file record of a name (in any letter case) is the first of its announcements.
      if (ok && announce && IsFileRecord(*linked)) {
        if (records.FindListedFile(linked->name) == linked) {
          listed.AnnounceFirst(linked->name);
        } else {
          listed.Announce(linked->name);
        }
      }
      continue;
    }
    ok = false;
  }
  lastSection = lines.Section();
  if (std::ferror(file)) {
    Print("ERROR! Error reading listfile %s !\n", path);
    Reason("cannot read", path, lines.ReadError());
    ok = false;
  }
  if (!ok) return false;
  if (announce) listed.AllAnnounced();
  ending.kept = NormalizeHeaderFooter();
  return ending.kept;
}

}  // namespace vestral
