// list_reader.cpp - reads the list file into records, reporting every malformed line and duplicate.
#include <cstdio>
#include <new>
#include <string>

#include "app/list_updater.h"
#include "list/list_line.h"
#include "platform/file_system.h"
#include "platform/text.h"
#include "refresh/checksum_pool.h"

namespace vestral {
namespace {

// A duplicate is judged against the records of the lines read before: a file record by name,
// path prefix and section, a deletion record by name and section whatever its prefix.
bool IsDuplicate(const RecordList& records, const ListRecord& record, std::int32_t section) {
  if (IsFileRecord(record)) {
    return records.FindByNamePathSection(record.name, record.pathPrefix, section) != nullptr;
  }
  if (IsDeletionRecord(record)) return records.FindByNameSection(record.name, section) != nullptr;
  return false;
}

}  // namespace

bool ListUpdater::ReadListFile() {
  char path[kPathSize];
  // A path that does not fit is a list file that cannot be opened; the message still shows it.
  const std::string shownPath = std::string(directory) + listFileName;
  std::FILE* file =
      JoinPath(path, directory, listFileName) ? platform::OpenForReading(path) : nullptr;
  if (file == nullptr) {
    Warning("WARNING! Listfile %s is not found!\n", shownPath.c_str());
    return true;
  }

  // About one record for every 24 bytes (a file line with a short name): the index makes room
  // for them at once instead of growing step by step.
  long size = 0;
  if (std::fseek(file, 0, SEEK_END) == 0) {
    size = std::ftell(file);
    if (size > 0) records.Expect(static_cast<std::size_t>(size) / 24);
    std::rewind(file);
  }
  // With other threads to read the listed files of a long list, each is announced as its line
  // is accepted. A short list is read in less time than it takes to start them.
  constexpr long kLongList = 64 * 1024;
  const unsigned threads = ChecksumThreads();
  ChecksumPool* pool = nullptr;
  if (threads > 1 && size >= kLongList) {
    listedChecksums.reset(new (std::nothrow) ChecksumPool(threads, directory));
    pool = listedChecksums.get();
    if (pool != nullptr) pool->Start();
  }
  char filePath[kPathSize];

  bool ok = true;
  std::int32_t section = 0;
  std::int32_t lineNumber = 0;
  char line[kPieceSize + 1];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    ++lineNumber;
    CutLine(line);
    ListRecord* record = NewRecord();
    if (record == nullptr) {
      ok = false;
      break;
    }
    const LineVerdict verdict = ParseListLine(line, *record);
    if (verdict == LineVerdict::kNoMemory) {
      std::printf("ERROR! Not enough memory!\n");
      ok = false;
      delete record;
      break;
    }
    if (verdict == LineVerdict::kInvalidFilename) {
      std::printf("ERROR! Invalid filename: line number = %d, listfile = %s !\n", lineNumber, path);
    } else if (IsDuplicate(records, *record, section)) {
      std::printf(
          "ERROR! Multiple definitions of file %s : section = [%03d], line number = %d, "
          "listfile = %s !\n",
          record->name.c_str(), section, lineNumber, path);
    } else if (verdict == LineVerdict::kInvalidCrc) {
      std::printf("ERROR! Invalid CRC: line number = %d, listfile = %s !\n", lineNumber, path);
    } else {
      if (IsSectionLine(line)) section = SectionNumberOf(line);
      record->section = section;
      records.Append(record);
      if (pool != nullptr && IsFileRecord(*record) && JoinPath(filePath, directory, record->name)) {
        pool->Expect(record->name);
      }
      continue;
    }
    ok = false;
    delete record;
  }
  lastSection = section;
  if (std::ferror(file)) {
    std::printf("ERROR! Error reading listfile %s !\n", path);
    ok = false;
  }
  std::fclose(file);
  if (!ok) return false;
  return NormalizeHeaderFooter();
}

}  // namespace vestral
