// list_updater.h - the state of one run and its phases, each defined in the folder of its concern.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "list/record_list.h"
#include "platform/compiler.h"
#include "platform/folder.h"

namespace vestral {

class ChecksumPool;
class DirectoryReading;
class ProgressDisplay;

// The files of the directory that no file record names and that the run does not skip, in
// enumeration order, as ListUpdater::GatherUnlisted finds them.
struct UnlistedFiles {
  struct File {
    std::size_t offset;  // of the name in `names`
    bool fits;           // its path fits, so that it can be opened at all
    bool isExact;        // the name spells the file exactly
    // Set by the new-file pass: the record the file would get reads back as itself.
    bool readsBack = false;
  };
  std::string names;  // each name followed by its NUL
  std::vector<File> files;
  bool tempNamesSeen = false;  // a name of the tool's temporary files was met
};

class ListUpdater {
 public:
  ListUpdater();
  ~ListUpdater();
  ListUpdater(const ListUpdater&) = delete;
  ListUpdater& operator=(const ListUpdater&) = delete;

  // Phase 1, settings (app/command_line.cpp). False only when ReadConfig fails or a value does
  // not fit its field.
  bool ParseCommandLine(int argc, const char* const* argv);
  // Reads the configuration file (app/config_file.cpp). False when a file that is there cannot be
  // read to its end, or a value of [l] or [d] is longer than a piece of a line.
  bool ReadConfig();
  // Phase 2, reading (list/list_reader.cpp), ending with NormalizeHeaderFooter.
  bool ReadListFile();
  // Puts the header and footer in place (list/header_footer.cpp). False when the header stands
  // after the footer.
  bool NormalizeHeaderFooter();
  // Phase 3, refresh (refresh/refresh_listed.cpp): the three passes below, in order.
  bool RefreshDirectory();
  bool RefreshListedFiles();
  // The listed files' checksums begin with the progress line, before the list is read whole, so
  // that the reader announces every file record it links; once they end, the line is gone too
  // and every file the pool read is forgotten. Each does nothing the second time.
  void BeginListedChecksums();
  void EndListedChecksums();
  // Ends the listed checksums when it goes, however the phase it guards ends, unless `kept`.
  struct ListedChecksumsEnding {
    ListUpdater& updater;
    bool kept = false;
    ~ListedChecksumsEnding() {
      if (!kept) updater.EndListedChecksums();
    }
  };
  // The directory is read from the list's reading on, by a thread of its own where the run has
  // other threads; its unlisted files are gathered once the refresh phase lets it (they are looked
  // up among the records, which are whole only then). Does nothing the second time; it ends with
  // the listed checksums.
  void BeginDirectoryReading();
  enum class NewFilesOutcome { kNotEnumerated, kReadFailed, kDone };
  // Over a scan of "*.*" in the directory; `opened` as its Open said (refresh/new_files.cpp).
  // `gathered`: what GatherUnlisted found in that scan, else it is gathered now.
  NewFilesOutcome AddNewFiles(platform::DirScan& scan, bool opened,
                              UnlistedFiles* gathered = nullptr);
  // The entries of `scan` that no file record names, but those the run skips. It only looks
  // records up, so the thread that read the directory gathers them while the listed files'
  // checksums run: the records do not change meanwhile but for their checksums.
  void GatherUnlisted(platform::DirScan& scan, UnlistedFiles& into) const;
  // Links a new file's record before the footer.
  void AddNewRecord(std::unique_ptr<ListRecord> record);
  void CheckWildcardDeletions();  // refresh/wildcard_deletions.cpp
  // Phase 4, writing (list/list_writer.cpp).
  bool WriteListFile();

  // True for the list file's own name, the tool's temporary names and excluded names, in any
  // letter case.
  bool IsSkippedName(const char* name) const;
  // Settles listEntryName once the settings are and the folder is held.
  void SettleListEntryName();
  // Holds the directory as `folder` and takes this run's turn on it, once the settings are.
  void HoldFolder();

  // Prints a warning and counts it for the exit code.
  void Warning(const char* format, ...) VESTRAL_PRINTF_FORMAT(2, 3);
  // Prints one message to standard output, formatted whole and handed over in one piece, so that
  // a console shows it at once in one write: every message of the run goes out through here or
  // Warning, around the sink in place. It is formatted on the stack: printing needs no memory,
  // not even the message that memory ran out.
  void Print(const char* format, ...) VESTRAL_PRINTF_FORMAT(2, 3);
  // After an ERROR that a failed system call caused: `vestral: <action> <path>: <the system's
  // text>` on standard error, once standard output is written out, so that a log of both keeps
  // their order. Nothing when `error` is 0.
  void Reason(const char* action, const char* path, int error);

  bool quietUnchanged = false;  // -s, -se: no "CRC is not changed" messages
  bool quietChanged = false;    // -s, -sn: no "CRC is changed" messages
  bool warningsIssued = false;
  std::int32_t lastSection = 0;  // section in effect at the end of the list file
  char configPath[kTextSize] = "vestral.cfg";
  char listFileName[kTextSize] = "movra32.lst";
  char directory[kTextSize] = ".\\";  // empty or ending in '\' or '/' once the settings are settled
  // The list file's name as an entry of the directory: listFileName, or its last part when the
  // part before it names the directory itself ("./movra32.lst"); empty when the list is elsewhere.
  char listEntryName[kTextSize] = "movra32.lst";
  // The list file that was read, for the writer to replace: directory and listFileName, or on
  // POSIX the folded twin that stood there instead; empty when none was read.
  char listPathRead[kPathSize] = "";
  // Who may see the list file that was read, for the list that replaces it.
  platform::FileAccess listAccess;
  // What tells the list that was read from another program's list saved under its name since;
  // not known when none was read.
  platform::FileIdentity listIdentity;
  // The directory, held from the settings phase to the end of the run: the list (where it lies
  // in it), the scans, every file and the new list are found in the folder that was read first,
  // whatever another program puts at its path meanwhile. Holding it is this run's turn: another
  // run on the folder waits for it.
  platform::Folder folder;
  // The list's own folder where it lies elsewhere (listEntryName empty), made from its path's
  // folder part by the reading phase: read there and written there.
  platform::Folder listFolder;
  // The new-file pass met a name of the tool's temporary files in the folder: a live run's, or a
  // killed one's that the writer removes. Without one the writer spares its read of the folder.
  bool tempNamesSeen = false;
  RecordList exclusions;
  RecordList records;
  // Records the reading phase took out of the list whose names the listed files' pool may still
  // read, kept until it ends.
  std::vector<std::unique_ptr<ListRecord>> unlinkedWhileRead;
  // Threads that take checksums in the refresh phase, the pass's own included; 1 is the
  // sequential run. Decided once, by the settings phase.
  unsigned checksumThreads = 1;
  // The most threads a pass's pool may widen to while its threads wait on the storage:
  // checksumThreads where VESTRAL_THREADS fixes the count. Decided by the settings phase too.
  unsigned widestChecksumThreads = 1;
  // The progress line may be shown: VESTRAL_PROGRESS is not 0. Decided by the settings phase.
  bool progressWanted = true;
  // The progress line from BeginListedChecksums to EndListedChecksums, else nullptr; it is also
  // the sink that the messages pass then. And the pool of the listed files' checksums, which
  // counts in it.
  std::unique_ptr<ProgressDisplay> display;
  std::unique_ptr<ChecksumPool> listedSums;
  // The scan of the directory for the new-file pass, what GatherUnlisted found in it, and the
  // reading that fills both: each pass's own, made by BeginDirectoryReading.
  std::unique_ptr<platform::DirScan> directoryScan;
  UnlistedFiles unlisted;
  std::unique_ptr<DirectoryReading> directoryReading;
};

// Threads at most, whatever the CPU count or VESTRAL_THREADS asks for.
constexpr unsigned kMaxChecksumThreads = 64;
// How many threads take checksums, from the setting VESTRAL_THREADS (nullptr: unset) and the CPU
// count (0: unknown): the setting when it is a whole number from 1 up, else the CPU count; at
// most kMaxChecksumThreads either way.
unsigned ChecksumThreads(const char* setting, unsigned cpus);
// The most threads a pool may widen to from ChecksumThreads: that count where the setting fixes it
// (or where it is 1, the sequential run), else kMaxChecksumThreads.
unsigned WidestChecksumThreads(const char* setting, unsigned cpus);

// Whether the progress line may be shown, from the setting VESTRAL_PROGRESS (nullptr: unset):
// everything but "0" lets it.
bool ProgressWanted(const char* setting);

// One run of the tool: the banner, the four phases, the exit code 0 to 5.
int RunUpdater(int argc, const char* const* argv);

}  // namespace vestral
