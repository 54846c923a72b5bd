// config_fuzz.cpp - any bytes as a configuration file, read alone and then by the settings phase.
#include <cstdint>
#include <cstring>
#include <string>

#include "app/list_updater.h"
#include "base/text.h"
#include "tests/fuzz/fuzz_support.h"

namespace vestral::fuzzing {
namespace {

// A value is a piece of a line up to its line end: at most 255 characters, none of them a line
// end or a Ctrl-Z.
bool IsValue(const char* value) {
  return std::strlen(value) <= 255 && std::strpbrk(value, "\r\n\x1a") == nullptr;
}

bool IsDefaultOrValue(const char* field, const char* byDefault) {
  return std::strcmp(field, byDefault) == 0 || IsValue(field);
}

// Some line holds more than its first piece of 255 characters and its line end: only then may a
// value of [l] or [d] be refused as too long.
bool HasOverlongLine(const std::uint8_t* data, std::size_t size) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= size; ++i) {
    if (i < size && data[i] != '\n') continue;
    for (std::size_t j = start + 255; j < i; ++j) {
      if (data[j] != '\r') return true;
    }
    start = i + 1;
  }
  return false;
}

}  // namespace
}  // namespace vestral::fuzzing

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vestral::fuzzing::SilenceStandardOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vestral;
  using namespace vestral::fuzzing;
  const std::string path = ScratchDirectory() + "vestral.cfg";
  WriteFile(path, data, size);

  ListUpdater updater;
  if (!CopyText(updater.configPath, path.c_str())) std::abort();
  // A regular file is always read to its end; it fails the settings only with a value of [l] or
  // [d] too long for a piece of a line.
  const bool overlong = HasOverlongLine(data, size);
  if (!updater.ReadConfig() && !overlong) Fail("a configuration file is read to its end");
  if (updater.warningsIssued) Fail("a configuration file that exists is found");
  if (!IsDefaultOrValue(updater.listFileName, "movra32.lst")) Fail("the list name is a value");
  if (!IsDefaultOrValue(updater.directory, ".\\")) Fail("the directory is a value");
  for (const ListRecord* r = updater.exclusions.Head(); r != nullptr; r = r->next) {
    if (!IsValue(r->name)) Fail("an excluded name is a value");
    for (const ListRecord* s = r->next; s != nullptr; s = s->next) {
      if (FoldedEquals(r->name, s->name)) Fail("each excluded name is held once");
    }
  }

  // Whatever the file gives, the settings phase ends with a directory that is empty or ends in
  // a separator.
  ListUpdater settings;
  const char* argv[] = {"vestral", "-c", path.c_str()};
  if (!settings.ParseCommandLine(3, argv)) {
    if (!overlong) Fail("settings from a readable file succeed");
    return 0;
  }
  const std::size_t length = std::strlen(settings.directory);
  if (length > 0 && settings.directory[length - 1] != '\\' &&
      settings.directory[length - 1] != '/') {
    Fail("the directory ends in a separator");
  }
  return 0;
}
