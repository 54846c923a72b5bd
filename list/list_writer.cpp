// list_writer.cpp - writes the records to a temporary file that then takes the list's place.
#include <cstdio>
#include <string>

#include "app/list_updater.h"
#include "base/text.h"
#include "list/list_line.h"
#include "platform/file_system.h"
#include "platform/temp_file.h"

namespace vestral {
namespace {

// Lines are gathered into blocks of about this size before each write.
constexpr std::size_t kWriteBlock = 64 * 1024;

// Writes every record's line through `block`; false when any write failed.
bool WriteRecords(const RecordList& records, std::string& block, std::FILE* file) {
  bool ok = true;
  for (const ListRecord* r = records.Head(); r != nullptr; r = r->next) {
    AppendListLine(*r, block);
    if (block.size() >= kWriteBlock || r->next == nullptr) {
      if (std::fwrite(block.data(), 1, block.size(), file) != block.size()) ok = false;
      block.clear();
    }
  }
  return ok;
}

}  // namespace

bool ListUpdater::WriteListFile() {
  // The block is obtained before the temporary file exists: memory that cannot be had then ends
  // the phase without leaving a file behind, which the next run would list as a new one. No line
  // is longer than the room reserved beyond the block, so writing never needs more.
  std::string block;
  block.reserve(kWriteBlock + 1024);
  platform::TempFile temp;
  if (!temp.Create(directory)) {
    std::printf("ERROR! Can't create or update listfile %s ! \n", listFileName);
    return false;
  }
  // Before a line is written: the new list is never readable by more users than the old one.
  temp.TakeAccess(listAccess);

  bool written = WriteRecords(records, block, temp.Stream());
  if (!temp.Finish()) written = false;
  if (!written) {
    // The temporary file keeps what was written; the old list stays as it was.
    temp.Keep();
    std::printf("ERROR! Error writing listfile %s !\n", listFileName);
    return false;
  }

  // One atomic step instead of deleting the old list and renaming: under the list's name there
  // is at every instant the whole old list or the whole new one.
  // The list that was read is the one replaced, under the name it has.
  char listPath[kPathSize];
  const bool fits = listPathRead[0] != '\0' ? CopyText(listPath, listPathRead)
                                            : JoinPath(listPath, directory, listFileName);
  if (!fits || !temp.Replace(listPath)) {
    std::printf("ERROR! Can't create or update listfile %s ! \n", listFileName);
    // Without an old list in place the temporary file holds the only copy of the new one.
    if (fits && platform::EntryExists(listPath)) {
      temp.Remove();
    } else {
      temp.Keep();
    }
    return false;
  }
  return true;
}

}  // namespace vestral
