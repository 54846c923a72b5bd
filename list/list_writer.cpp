// list_writer.cpp - writes the records to a temporary file that then takes the list's place.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/list_updater.h"
#include "base/text.h"
#include "list/list_line.h"
#include "platform/folder.h"
#include "platform/system_error.h"
#include "platform/temp_file.h"

namespace vestral {
namespace {

// Lines are gathered into blocks of about this size before each write.
constexpr std::size_t kWriteBlock = 64 * 1024;

// Writes every record's line through `block`. Stops at the first write that fails: what comes
// after a lost block would not be the list, only pieces of it.
bool WriteRecords(const RecordList& records, std::string& block, std::FILE* file) {
  for (const ListRecord* r = records.Head(); r != nullptr; r = r->next) {
    AppendListLine(*r, block);
    if (block.size() >= kWriteBlock || r->next == nullptr) {
      if (std::fwrite(block.data(), 1, block.size(), file) != block.size()) return false;
      block.clear();
    }
  }
  return true;
}

// After a failure while the old list is in place, the temporary file is a partial copy that
// nobody needs, and the next run would list it as a new file: it goes. Without an old list it
// holds what there is of the new one, and stays.
void RemoveUnlessOnlyCopy(platform::TempFile& temp, const char* listName) {
  if (temp.TargetExists(listName)) {
    temp.Remove();
  } else {
    temp.Keep();
  }
}

// A folder part as a message shows it: the current directory, which is empty, as ".\\".
const char* ShownFolder(const char* folderPart) {
  return folderPart[0] != '\0' ? folderPart : ".\\";
}

}  // namespace

bool ListUpdater::WriteListFile() {
  // The list that was read is the one replaced, under the name it has.
  // A list in the directory is written in the folder the run holds, which it read.
  const bool inFolder = listEntryName[0] != '\0';
  char listPath[kPathSize];
  char listFolderPath[kPathSize] = "";
  const bool fits = (listPathRead[0] != '\0' ? CopyText(listPath, listPathRead)
                                             : JoinPath(listPath, directory,
                                                        inFolder ? listEntryName : listFileName)) &&
                    FolderOf(listFolderPath, listPath);
  // The block is obtained before the temporary file exists: memory that cannot be had then ends
  // the phase without leaving a file behind, which the next run would list as a new one. No line
  // is longer than the room reserved beyond the block, so writing never needs more.
  std::string block;
  block.reserve(kWriteBlock + 1024);
  // Beside the list, not in the directory: a rename never crosses file systems, and the folder
  // that is synced after it is the list's own.
  platform::TempFile temp;
  if (!fits || !temp.Create(inFolder ? folder : listFolder, !inFolder || tempNamesSeen)) {
    const int error = fits ? platform::LastSystemError() : 0;
    Print("ERROR! Can't create or update listfile %s ! \n", listFileName);
    Reason("cannot create a file in", inFolder ? directory : ShownFolder(listFolderPath), error);
    return false;
  }
  // The list is the entry `listName` of that folder.
  const char* listName = listPath + std::strlen(listFolderPath);
  // Before a line is written: the new list is never readable by more users than the old one.
  // One that cannot get the old list's mode (and owner) would lock out whoever reads or edits
  // the list now: it does not take the list's place.
  if (!temp.TakeAccess(listAccess)) {
    const int error = platform::LastSystemError();
    temp.Remove();
    Print("ERROR! Error writing listfile %s !\n", listFileName);
    Reason("cannot give the old list's permissions to", temp.Path(), error);
    return false;
  }

  bool written = WriteRecords(records, block, temp.Stream());
  int writeError = written ? 0 : platform::LastSystemError();
  if (!temp.Finish()) {
    if (written) writeError = platform::LastSystemError();
    written = false;
  }
  if (!written) {
    RemoveUnlessOnlyCopy(temp, listName);
    Print("ERROR! Error writing listfile %s !\n", listFileName);
    Reason("cannot write", temp.Path(), writeError);
    return false;
  }

  // One atomic step instead of deleting the old list and renaming: under the list's name there
  // is at every instant the whole old list or the whole new one.
  // Only while the list's name holds the list that was read (or still none): another program's
  // list saved there meanwhile stays, and this run's list is not written.
  if (!temp.Replace(listName, listIdentity)) {
    const int error = platform::LastSystemError();
    Print("ERROR! Can't create or update listfile %s ! \n", listFileName);
    Reason("cannot replace", listPath, error);
    RemoveUnlessOnlyCopy(temp, listName);
    return false;
  }
  // The new list is in place, but until its folder is on disk a power loss may bring back the
  // old one: that is no success. The new list stays.
  if (!temp.SyncFolder()) {
    const int error = platform::LastSystemError();
    Print("ERROR! Error writing listfile %s !\n", listFileName);
    Reason("cannot sync folder", ShownFolder(listFolderPath), error);
    return false;
  }
  return true;
}

}  // namespace vestral
