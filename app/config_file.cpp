// config_file.cpp - reads the configuration file: list file name, directory, excluded names.
#include <cstdio>
#include <cstring>

#include "app/list_updater.h"
#include "list/list_line.h"
#include "platform/file_system.h"
#include "platform/text.h"

namespace vestral {

bool IsBlankLine(const char* line) {
  for (; *line != '\0'; ++line) {
    if (*line != ' ' && *line != '\n' && *line != '\r' && *line != '\x1a') return false;
  }
  return true;
}

bool ListUpdater::ReadConfig() {
  std::FILE* file = platform::OpenForReading(configPath);
  if (file == nullptr) {
    Warning("WARNING! Config file %s is not found!\n", configPath);
    return true;
  }
  enum class Section { kNone, kListFile, kDirectory, kExclusions };
  Section section = Section::kNone;
  bool ok = true;
  char piece[kPieceSize + 1];
  while (std::fgets(piece, sizeof piece, file) != nullptr) {
    if (IsBlankLine(piece) || piece[0] == ';') continue;
    if (piece[0] == '[') {
      switch (FoldLower(piece[1])) {
        case 'l':
          section = Section::kListFile;
          break;
        case 'd':
          section = Section::kDirectory;
          break;
        case 'e':
          section = Section::kExclusions;
          break;
        default:
          break;  // an unknown heading leaves the section in force
      }
      continue;
    }
    CutLine(piece);  // values are not trimmed: only the line end goes
    switch (section) {
      case Section::kListFile:
        CopyText(listFileName, piece);
        break;
      case Section::kDirectory:
        CopyText(directory, piece);
        break;
      case Section::kExclusions:
        if (!exclusions.AddExclusion(piece)) {
          std::printf("ERROR! Not enough memory!\n");
          ok = false;
        }
        break;
      case Section::kNone:
        break;
    }
    if (!ok) break;
  }
  if (std::ferror(file)) {
    std::printf("ERROR! Error reading config file %s!", configPath);
    ok = false;
  }
  std::fclose(file);
  return ok;
}

}  // namespace vestral
