// sandbox.h - a fresh temporary directory per test, with byte-exact file helpers.
#pragma once

#include <string>
#include <vector>

namespace vestral::testing {

// Made empty on construction, removed with its content on destruction, unless the environment
// variable VESTRAL_KEEP_TEST_DIRS=1 keeps it for a look afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory's path, ending in a separator.
  const std::string& Path() const { return path; }
  std::string PathOf(const std::string& relative) const { return path + relative; }

  // Writes `bytes` exactly, creating parent directories.
  void Write(const std::string& relative, const std::string& bytes) const;
  void MakeDirectory(const std::string& relative) const;
  // The file's bytes; an empty string when it is no regular file or cannot be read.
  std::string Read(const std::string& relative) const;
  bool Exists(const std::string& relative) const;
  // The names in a directory (relative to the sandbox), sorted bytewise.
  std::vector<std::string> List(const std::string& relative = "") const;

 private:
  std::string path;
};

}  // namespace vestral::testing
