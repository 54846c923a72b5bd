// list_updater.cpp - the run's state, its warnings, and the order of the phases.
#include "app/list_updater.h"

#include <cstdarg>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>

#include "app/version.h"
#include "platform/text.h"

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

// Runs one phase; memory that cannot be obtained deep inside a phase, or a size the library
// cannot make room for, fails that phase with a message instead of ending the run without one.
template <typename Phase>
bool RunPhase(Phase phase) {
  try {
    return phase();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  std::printf("ERROR! Not enough memory!\n");
  return false;
}

}  // namespace

int RunUpdater(int argc, const char* const* argv) {
  std::printf("VESTRAL: Movra Listfile Updater, version %s\n", VESTRAL_VERSION);
  int exitCode = 0;
  {
    ListUpdater updater;
    if (!RunPhase([&] { return updater.ParseCommandLine(argc, argv); })) {
      exitCode = 2;
    } else if (!RunPhase([&] { return updater.ReadListFile(); })) {
      exitCode = 3;
    } else if (!RunPhase([&] { return updater.RefreshDirectory(); })) {
      exitCode = 4;
    } else if (!RunPhase([&] { return updater.WriteListFile(); })) {
      exitCode = 5;
    } else {
      exitCode = updater.warningsIssued ? 1 : 0;
    }
    updater.records.Clear();
    updater.exclusions.Clear();
  }
  std::fflush(stdout);
  return exitCode;
}

}  // namespace vestral
