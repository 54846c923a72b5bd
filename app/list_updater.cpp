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
#include "base/message_sink.h"
#include "base/text.h"
#include "platform/console.h"
#include "platform/signals.h"
#include "platform/system_error.h"
#include "platform/temp_file.h"
#include "refresh/engine/checksum_pool.h"
#include "refresh/engine/directory_reading.h"
#include "refresh/engine/progress_display.h"
#include "refresh/engine/progress_line.h"

namespace vestral {
namespace {

// The last message to standard output left its row open (a message without a line end): a reason
// on the same file starts a row of its own.
bool outputRowOpen = false;

// One message to standard output, as ListUpdater::Print hands it over. Only a message longer than
// any of the run's own texts (an over-long command-line value quoted whole) goes into the stream
// as it is formatted. Where the progress line shares its terminal, the line is erased first, and
// drawn again once the message is out: the stream is flushed before that.
VESTRAL_PRINTF_FORMAT(2, 0)
void PrintMessage(MessageSink* sink, const char* format, std::va_list args) {
  char text[1024];
  std::va_list again;
  va_copy(again, args);
  const int needed = std::vsnprintf(text, sizeof text, format, args);
  if (needed >= 0) {
    const bool aside = sink != nullptr && sink->SharesOutput();
    if (aside) sink->BeforeMessage();
    if (needed < static_cast<int>(sizeof text)) {
      platform::WriteStandardOutput(text, static_cast<std::size_t>(needed));
    } else {
      std::vfprintf(stdout, format, again);
    }
    const std::size_t length = std::strlen(format);
    outputRowOpen = length == 0 || format[length - 1] != '\n';
    if (aside) {
      std::fflush(stdout);
      sink->AfterMessage(!outputRowOpen);
    }
  }
  va_end(again);
}

}  // namespace

ListUpdater::ListUpdater() = default;

ListUpdater::~ListUpdater() {
  EndListedChecksums();
  RecordList::ClearTogether({&records, &exclusions});
}

bool ListUpdater::IsSkippedName(const char* name) const {
  // The tool's own temporary file, of this run or another, or left by a killed one, wherever it
  // lies: never a file of the update.
  return FoldedEquals(name, listEntryName) || platform::IsTempFileName(name) ||
         exclusions.FindByName(name) != nullptr;
}

void ListUpdater::SettleListEntryName() {
  char folderPart[kTextSize];
  FolderOf(folderPart, listFileName);
  if (folderPart[0] == '\0') {
    CopyText(listEntryName, listFileName);
    return;
  }
  const std::string parent = std::string(directory) + folderPart;
  const char* name = listFileName + std::strlen(folderPart);
  CopyText(listEntryName, folder.Holds(parent.c_str()) ? name : "");
}

namespace {

// The line on standard error's terminal that says why nothing happens while another run on the
// folder has its turn; drawn and erased as the progress line is, so that the terminal shows
// afterwards what it would have shown without it.
class WaitingLine : public platform::TurnWatcher {
 public:
  WaitingLine(const char* directory, bool lineWanted) : folder(directory), wanted(lineWanted) {}
  ~WaitingLine() {
    if (!shown) return;
    line.FitTo(platform::ErrorTerminalColumns());
    WriteLineBytes(line.Erase());
  }
  WaitingLine(const WaitingLine&) = delete;
  WaitingLine& operator=(const WaitingLine&) = delete;

  void Waiting() override {
    // A run in the background leaves the terminal to the program in front.
    if (!wanted || !platform::ProbeErrorTerminal().isTerminal || !platform::ErrorTerminalIsOurs()) {
      return;
    }
    std::string text = std::string("Waiting for another run on ") + folder + " ...";
    const unsigned columns = platform::ErrorTerminalColumns();
    if (columns > 0 && text.size() > columns - 1) text.resize(columns - 1);
    line.FitTo(columns);
    WriteLineBytes(line.Draw(text));
    shown = true;
  }

 private:
  const char* folder;
  const bool wanted;
  ProgressLine line;
  bool shown = false;
};

}  // namespace

void ListUpdater::HoldFolder() {
  // A folder that cannot be held fails each of its files as its opening failed. One whose
  // file system has no locks is read without waiting for other runs.
  if (folder.Open(directory)) {
    WaitingLine waiting(directory, progressWanted);
    folder.TakeTurn(&waiting);
  }
}

void ListUpdater::Warning(const char* format, ...) {
  warningsIssued = true;
  std::va_list args;
  va_start(args, format);
  PrintMessage(display.get(), format, args);
  va_end(args);
}

void ListUpdater::Print(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  PrintMessage(display.get(), format, args);
  va_end(args);
}

void ListUpdater::Reason(const char* action, const char* path, int error) {
  if (error == 0) return;
  std::string line = outputRowOpen && platform::StandardStreamsShareFile() ? "\n" : "";
  line += std::string("vestral: ") + action + " " + path + ": " + platform::SystemErrorText(error);
  line += platform::ErrorLineEnd();
  // What standard output holds goes first: in a log of both streams the reason follows its ERROR.
  std::fflush(stdout);
  if (display != nullptr) {
    display->WriteAside(line);
  } else {
    platform::WriteToErrorTerminal(line.data(), line.size());
  }
}

namespace {

// A file seen through a view that lost its pages, where they cannot even be replaced by zeros:
// the refresh phase's read error, and the run ends there with that phase's code.
// No sink steps aside: the run ends here, on whatever thread met the lost pages.
VESTRAL_PRINTF_FORMAT(1, 2)
void PrintAlone(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  PrintMessage(nullptr, format, args);
  va_end(args);
}

[[noreturn]] void EndOnUnreadableFile(const char* path) {
  PrintAlone("ERROR! Error reading file %s !\n", path);
  std::fflush(stdout);
  std::_Exit(4);
}

}  // namespace

int RunUpdater(int argc, const char* const* argv) {
  // Before the banner, which a file-size limit or a closed pipe would otherwise take down with
  // the run, and before any thread starts, since threads inherit what is settled here.
  platform::SettleSignals(EndOnUnreadableFile);
  int exitCode = 2;  // the code of the phase under way, should it fail
  {
    ListUpdater updater;
    updater.Print("VESTRAL: Movra Listfile Updater, version %s\n", VESTRAL_VERSION);
    // Memory: whatever the run cannot obtain, anywhere and on any thread, throws std::bad_alloc
    // (std::length_error for a size that no container can hold), and nothing below catches it. It
    // ends the phase under way here, with the message and that phase's exit code. On the way out
    // every object frees what it holds: records go into lists and out of them as
    // std::unique_ptr, threads carry what they threw to the thread that joins them, and the list
    // on disk stays as it was, since the writer obtains its memory before its temporary file.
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
    if (noMemory) updater.Print("ERROR! Not enough memory!\n");
  }
  std::fflush(stdout);
  return exitCode;
}

}  // namespace vestral
