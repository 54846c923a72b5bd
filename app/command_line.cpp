// command_line.cpp - the settings phase: command line over configuration file over defaults.
#include <cstdio>
#include <cstring>

#include "app/list_updater.h"
#include "platform/text.h"

namespace vestral {
namespace {

// The index of the first argument that matches `option` and has a value after it, or 0.
int FindValueOption(int argc, const char* const* argv, const char* option) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (FoldedEquals(argv[i], option)) return i;
  }
  return 0;
}

}  // namespace

bool ListUpdater::ParseCommandLine(int argc, const char* const* argv) {
  // Copies an option's value whole; a value that does not fit its field is refused, never cut.
  const auto take = [&](const char* option, char(&field)[kTextSize]) {
    const int at = FindValueOption(argc, argv, option);
    if (at == 0) return true;
    if (CopyText(field, argv[at + 1])) return true;
    std::printf("ERROR! Value of option %s is too long!\n", argv[at]);
    return false;
  };

  if (!take("-c", configPath)) return false;
  if (!ReadConfig()) return false;
  if (!take("-l", listFileName)) return false;
  if (!take("-d", directory)) return false;

  const std::size_t length = std::strlen(directory);
  if (length > 0 && directory[length - 1] != '\\' && directory[length - 1] != '/') {
    if (length + 1 >= kTextSize) {
      // Only -d can be this long: configuration values are single pieces of a line.
      const int at = FindValueOption(argc, argv, "-d");
      std::printf("ERROR! Value of option %s is too long!\n", at != 0 ? argv[at] : "-d");
      return false;
    }
    directory[length] = '\\';
    directory[length + 1] = '\0';
  }
  SettleListEntryName();

  for (int i = 1; i < argc; ++i) {
    if (FoldedEquals(argv[i], "-s")) {
      quietUnchanged = quietChanged = true;
    } else if (FoldedEquals(argv[i], "-se")) {
      quietUnchanged = true;
    } else if (FoldedEquals(argv[i], "-sn")) {
      quietChanged = true;
    } else {
      continue;
    }
    break;
  }
  return true;
}

}  // namespace vestral
