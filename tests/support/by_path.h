// by_path.h - the tests' way to a file or a scan by its whole path: through a Folder made from the
// path's folder part, as the run reaches a list or configuration file outside its directory.
#pragma once

#include <cstdio>
#include <cstring>

#include "base/text.h"
#include "platform/folder.h"
#include "platform/temp_file.h"

namespace vestral::test {

// OpenForReading of the file at `path`; `opened` receives the folder part and the name opened.
inline std::FILE* OpenPath(const char* path, platform::OpenFailure* failure = nullptr,
                           char (*opened)[kPathSize] = nullptr, int* error = nullptr) {
  char parent[kPathSize];
  FolderOf(parent, path);
  platform::Folder folder;
  folder.Open(parent);
  char name[kTextSize];
  std::FILE* file =
      platform::OpenForReading(folder, path + std::strlen(parent), failure, &name, error);
  if (file != nullptr && opened != nullptr) JoinPath(*opened, parent, name);
  return file;
}

// A scan of `pattern`: a folder part followed by a name pattern.
inline bool ScanPath(platform::DirScan& scan, const char* pattern) {
  char parent[kPathSize];
  FolderOf(parent, pattern);
  platform::Folder folder;
  folder.Open(parent);
  return scan.Open(folder, pattern + std::strlen(parent));
}

// A temporary file made in the folder at `directory` (empty or ending in a separator).
inline bool CreateIn(platform::TempFile& temp, const char* directory) {
  platform::Folder folder;
  folder.Open(directory);
  return temp.Create(folder);
}

}  // namespace vestral::test
