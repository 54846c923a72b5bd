// config_file.cpp - reads the configuration file: list file name, directory, excluded names.
#include <cstdio>
#include <cstring>

#include "app/list_updater.h"
#include "base/text.h"
#include "list/list_line.h"
#include "platform/folder.h"
#include "platform/system_error.h"

namespace vestral {
namespace {

// The piece holds nothing but characters of `set`.
bool HoldsOnly(const char* piece, const char* set) {
  return piece[std::strspn(piece, set)] == '\0';
}

}  // namespace

bool ListUpdater::ReadConfig() {
  // People give the null device to mean "no configuration": it reads as an empty file.
  if (platform::IsNullDevice(configPath)) return true;
  // One that lies in the folder the run holds, by its spelling or where its path leads, is read
  // there: another folder put at its path since would give the run another folder's settings.
  // One elsewhere is read in a folder of its own, opened from its path's folder part.
  char parent[kTextSize];
  FolderOf(parent, configPath);
  const char* name = configPath + std::strlen(parent);
  const bool inHeld = *name != '\0' && std::strchr(name, ':') == nullptr && folder.Holds(parent);
  platform::Folder elsewhere;
  if (!inHeld) elsewhere.Open(parent);
  platform::OpenFailure failure = platform::OpenFailure::kAbsent;
  int error = 0;
  std::FILE* file =
      platform::OpenForReading(inHeld ? folder : elsewhere, name, &failure, nullptr, &error);
  if (file == nullptr) {
    // One that is there but cannot be read must not be taken for none: the run would go on with
    // the defaults, in another directory perhaps.
    if (failure != platform::OpenFailure::kAbsent) {
      Print("ERROR! Error reading config file %s!", configPath);
      Reason("cannot open", configPath, error);
      return false;
    }
    Warning("WARNING! Config file %s is not found!\n", configPath);
    return true;
  }
  const platform::OwnedStream closing(file);
  char section = '\0';  // the letter of the section in force: 'l', 'd' or 'e'
  bool ok = true;
  char piece[kPieceSize + 1];
  // A value of [l] or [d] whose line goes on past its piece waits for the rest of its line: it is
  // taken when the rest is its line end alone, and refused when there is more. Cut, it would
  // name another list or directory, and its rest, read as a value of its own, would take effect.
  char waiting[kPieceSize + 1];
  char waitingFor = '\0';  // the section's letter while a value waits
  bool waitingTooLong = false;
  const auto settle = [&] {
    if (waitingTooLong) {
      Print("ERROR! Value of section [%c] in config file %s is too long!\n", waitingFor,
            configPath);
      ok = false;
    } else {
      CopyText(waitingFor == 'l' ? listFileName : directory, waiting);
    }
    waitingFor = '\0';
  };
  while (std::fgets(piece, sizeof piece, file) != nullptr) {
    if (waitingFor != '\0') {
      if (!HoldsOnly(piece, "\r\n")) waitingTooLong = true;
      if (!LineGoesOn(piece)) settle();
      continue;
    }
    if (HoldsOnly(piece, " \r\n\x1a") || piece[0] == ';') continue;
    if (piece[0] == '[') {
      // An unknown heading leaves the section in force.
      const char letter = FoldLower(piece[1]);
      if (letter == 'l' || letter == 'd' || letter == 'e') section = letter;
      continue;
    }
    const bool goesOn = LineGoesOn(piece);
    CutLine(piece);  // values are not trimmed: only the line end goes
    if (section == 'l' || section == 'd') {
      CopyText(waiting, piece);
      waitingFor = section;
      waitingTooLong = false;
      if (!goesOn) settle();
    } else if (section == 'e') {
      exclusions.AddExclusion(piece);
    }
  }
  // Right after the read that ended the loop, whose failure it tells.
  const int readError = platform::LastSystemError();
  // The file ended right after a full piece: that value is whole.
  if (waitingFor != '\0') settle();
  if (std::ferror(file)) {
    Print("ERROR! Error reading config file %s!", configPath);
    Reason("cannot read", configPath, readError);
    ok = false;
  }
  return ok;
}

}  // namespace vestral
