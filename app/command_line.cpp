// command_line.cpp - the settings phase: command line over configuration file over defaults.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/list_updater.h"
#include "base/text.h"

namespace vestral {
namespace {

// The index of the first argument that matches `option` and has a value after it, or 0.
int FindValueOption(int argc, const char* const* argv, const char* option) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (FoldedEquals(argv[i], option)) return i;
  }
  return 0;
}

// Ends `directory` with a separator, as the directory is kept; false when that does not fit.
bool EndWithSeparator(char (&directory)[kTextSize]) {
  const std::size_t length = std::strlen(directory);
  if (length == 0 || directory[length - 1] == '\\' || directory[length - 1] == '/') return true;
  if (length + 1 >= kTextSize) return false;
  directory[length] = '\\';
  directory[length + 1] = '\0';
  return true;
}

// The count that VESTRAL_THREADS fixes, or 0 where it fixes none: unset, or not a whole number
// from 1 up.
unsigned FixedThreads(const char* setting) {
  if (setting == nullptr || *setting == '\0') return 0;
  unsigned long value = 0;
  const char* c = setting;
  for (; *c >= '0' && *c <= '9'; ++c) {
    value = std::min<unsigned long>(value * 10 + static_cast<unsigned long>(*c - '0'),
                                    kMaxChecksumThreads);
  }
  return *c == '\0' ? static_cast<unsigned>(value) : 0;
}

}  // namespace

unsigned ChecksumThreads(const char* setting, unsigned cpus) {
  const unsigned fixed = FixedThreads(setting);
  if (fixed != 0) return fixed;
  if (cpus == 0) return 1;
  // Every CPU: with a table of open files per thread, nothing that they share paces them, and
  // on files in the cache the time falls up to the CPU count (README, "Environment").
  return std::min(cpus, kMaxChecksumThreads);
}

unsigned WidestChecksumThreads(const char* setting, unsigned cpus) {
  const unsigned threads = ChecksumThreads(setting, cpus);
  return FixedThreads(setting) != 0 || threads <= 1 ? threads : kMaxChecksumThreads;
}

bool ProgressWanted(const char* setting) {
  return setting == nullptr || std::strcmp(setting, "0") != 0;
}

bool ListUpdater::ParseCommandLine(int argc, const char* const* argv) {
  // Copies an option's value whole; a value that does not fit its field is refused, never cut.
  const auto take = [&](const char* option, char(&field)[kTextSize]) {
    const int at = FindValueOption(argc, argv, option);
    if (at == 0) return true;
    if (CopyText(field, argv[at + 1])) return true;
    Print("ERROR! Value of option %s is too long!\n", argv[at]);
    return false;
  };

  if (!take("-c", configPath)) return false;
  // Before the folder is held: the line that tells of a wait for another run's turn is shown
  // only where the progress line may be.
  progressWanted = ProgressWanted(std::getenv("VESTRAL_PROGRESS"));
  // A directory given here is the run's whatever the configuration says: it is held before the
  // configuration is read, so that a configuration that lies in it is read there too.
  const int directoryAt = FindValueOption(argc, argv, "-d");
  char given[kTextSize];
  const bool givenFits =
      directoryAt != 0 && CopyText(given, argv[directoryAt + 1]) && EndWithSeparator(given);
  if (givenFits) {
    CopyText(directory, given);
    HoldFolder();
  }
  if (!ReadConfig()) return false;
  if (!take("-l", listFileName)) return false;
  if (directoryAt != 0 ? !givenFits : !EndWithSeparator(directory)) {
    // Only -d can be this long: configuration values are single pieces of a line.
    Print("ERROR! Value of option %s is too long!\n", directoryAt != 0 ? argv[directoryAt] : "-d");
    return false;
  }
  // Once: -d settles the directory before the configuration can, and then it is held already.
  if (givenFits) {
    CopyText(directory, given);
  } else {
    HoldFolder();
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
  const char* const threads = std::getenv("VESTRAL_THREADS");
  checksumThreads = ChecksumThreads(threads, std::thread::hardware_concurrency());
  widestChecksumThreads = WidestChecksumThreads(threads, std::thread::hardware_concurrency());
  return true;
}

}  // namespace vestral
