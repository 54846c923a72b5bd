// list_updater.cpp - the run's state, its warnings, and the order of the phases.
#include "app/list_updater.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "app/version.h"
#include "base/text.h"
#include "platform/console.h"
#include "platform/signals.h"
#include "refresh/engine/progress_display.h"

namespace vestral {
namespace {

// A message formatted whole in `text`, or, for one longer than any message of the run is, in
// `large`; nullptr when even that cannot be had, or the format fails.
VESTRAL_PRINTF_FORMAT(4, 0)
const char* FormatMessage(char (&text)[1024], std::string& large, std::size_t& length,
                          const char* format, std::va_list args) {
  std::va_list again;
  va_copy(again, args);
  const int needed = std::vsnprintf(text, sizeof text, format, args);
  const char* formatted = text;
  if (needed >= static_cast<int>(sizeof text)) {
    try {
      large.resize(static_cast<std::size_t>(needed));
      std::vsnprintf(&large[0], large.size() + 1, format, again);
      formatted = large.c_str();
    } catch (const std::bad_alloc&) {
      formatted = nullptr;
    }
  }
  va_end(again);
  if (needed < 0) return nullptr;
  length = static_cast<std::size_t>(needed);
  return formatted;
}

// One message to standard output, formatted first so that it is handed over in one piece. Where
// the progress line shares its terminal, the line is erased first, and drawn again once the
// message is out: the stream is flushed before that.
VESTRAL_PRINTF_FORMAT(2, 0)
void PrintMessage(ProgressDisplay* progress, const char* format, std::va_list args) {
  char text[1024];
  std::string large;
  std::size_t length = 0;
  const char* message = FormatMessage(text, large, length, format, args);
  if (message == nullptr) return;
  if (progress == nullptr || !progress->SharesOutput()) {
    platform::WriteStandardOutput(message, length);
    return;
  }
  progress->BeforeMessage();
  platform::WriteStandardOutput(message, length);
  std::fflush(stdout);
  progress->AfterMessage(length > 0 && message[length - 1] == '\n');
}

}  // namespace

ListUpdater::ListUpdater() {
  CopyText(configPath, "vestral.cfg");
  CopyText(listFileName, "movra32.lst");
  CopyText(listEntryName, listFileName);
  CopyText(directory, ".\\");
}

ListUpdater::~ListUpdater() {
  records.Clear();
  exclusions.Clear();
}

bool ListUpdater::IsSkippedName(const char* name) const {
  return FoldedEquals(name, listEntryName) || exclusions.FindByName(name) != nullptr;
}

void ListUpdater::SettleListEntryName() {
  const char* name = listFileName;
  for (const char* p = listFileName; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/') name = p + 1;
  }
  if (name == listFileName) {
    CopyText(listEntryName, listFileName);
    return;
  }
  const std::string parent =
      std::string(directory) +
      std::string(listFileName, static_cast<std::size_t>(name - listFileName));
  CopyText(listEntryName, platform::SameDirectory(parent.c_str(), directory) ? name : "");
}

void ListUpdater::HoldFolder() {
  // Held already, before the configuration was read.
  if (folder.Handle() != -1 && std::strcmp(folder.Path(), directory) == 0) return;
  // A folder that cannot be held is read by its path, and fails there as it would. One whose
  // file system has no locks is read without waiting for other runs.
  if (folder.Open(directory)) folder.TakeTurn();
}

void ListUpdater::Warning(const char* format, ...) {
  warningsIssued = true;
  std::va_list args;
  va_start(args, format);
  PrintMessage(progress, format, args);
  va_end(args);
}

void Print(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  PrintMessage(nullptr, format, args);
  va_end(args);
}

void ListUpdater::Print(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  PrintMessage(progress, format, args);
  va_end(args);
}

ListRecord* NewRecord() {
  ListRecord* record = new (std::nothrow) ListRecord;
  if (record == nullptr) Print("ERROR! Not enough memory!\n");
  return record;
}

bool AssignField(TextField& field, const char* text) {
  if (field.Assign(text)) return true;
  Print("ERROR! Not enough memory!\n");
  return false;
}

namespace {

// A file seen through a view that lost its pages, where they cannot even be replaced by zeros:
// the refresh phase's read error, and the run ends there with that phase's code.
[[noreturn]] void EndOnUnreadableFile(const char* path) {
  Print("ERROR! Error reading file %s !\n", path);
  std::fflush(stdout);
  std::_Exit(4);
}

}  // namespace

int RunUpdater(int argc, const char* const* argv) {
  // Before the banner, which a file-size limit or a closed pipe would otherwise take down with
  // the run, and before any thread starts, since threads inherit what is settled here.
  platform::SettleSignals(EndOnUnreadableFile);
  Print("VESTRAL: Movra Listfile Updater, version %s\n", VESTRAL_VERSION);
  int exitCode = 2;  // the code of the phase under way, should it fail
  {
    ListUpdater updater;
    // Memory that cannot be obtained deep inside a phase, or a size the library cannot make room
    // for, fails that phase with a message instead of ending the run without one.
    bool noMemory = false;
    try {
      bool ok = updater.ParseCommandLine(argc, argv);
      if (ok) {
        exitCode = 3;
        ok = updater.ReadListFile();
      }
      if (ok) {
        exitCode = 4;
        ok = updater.RefreshDirectory();
      }
      if (ok) {
        exitCode = 5;
        ok = updater.WriteListFile();
      }
      if (ok) exitCode = updater.warningsIssued ? 1 : 0;
    } catch (const std::bad_alloc&) {
      noMemory = true;
    } catch (const std::length_error&) {
      noMemory = true;
    }
    if (noMemory) Print("ERROR! Not enough memory!\n");
    updater.records.Clear();
    updater.exclusions.Clear();
  }
  std::fflush(stdout);
  return exitCode;
}

}  // namespace vestral
