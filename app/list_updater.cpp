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
#include "platform/signals.h"

namespace vestral {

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
  std::vprintf(format, args);
  va_end(args);
}

ListRecord* NewRecord() {
  ListRecord* record = new (std::nothrow) ListRecord;
  if (record == nullptr) std::printf("ERROR! Not enough memory!\n");
  return record;
}

bool AssignField(TextField& field, const char* text) {
  if (field.Assign(text)) return true;
  std::printf("ERROR! Not enough memory!\n");
  return false;
}

namespace {

// A file seen through a view that lost its pages, where they cannot even be replaced by zeros:
// the refresh phase's read error, and the run ends there with that phase's code.
[[noreturn]] void EndOnUnreadableFile(const char* path) {
  std::printf("ERROR! Error reading file %s !\n", path);
  std::fflush(stdout);
  std::_Exit(4);
}

}  // namespace

int RunUpdater(int argc, const char* const* argv) {
  // Before the banner, which a file-size limit or a closed pipe would otherwise take down with
  // the run, and before any thread starts, since threads inherit what is settled here.
  platform::SettleSignals(EndOnUnreadableFile);
  std::printf("VESTRAL: Movra Listfile Updater, version %s\n", VESTRAL_VERSION);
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
    if (noMemory) std::printf("ERROR! Not enough memory!\n");
    updater.records.Clear();
    updater.exclusions.Clear();
  }
  std::fflush(stdout);
  return exitCode;
}

}  // namespace vestral
