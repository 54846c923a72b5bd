// file_system_test.cpp - the contract of the file-system services, the same on every platform:
// natively for the POSIX layer, under Wine for the Win32 one. POSIX-only cases skip on Windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/compiler.h"
#include "platform/folder.h"
#include "platform/temp_file.h"
#include "tests/support/by_path.h"
#include "tests/support/sandbox.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vestral::platform {
namespace {

using testing::TempDir;
using Entries = std::vector<std::pair<std::string, bool>>;  // name, isDirectory

// Every entry that a scan of `pattern` delivers, in its order; empty when Open fails.
Entries Scan(const std::string& pattern) {
  Entries entries;
  DirScan scan;
  if (!test::ScanPath(scan, pattern.c_str())) return entries;
  DirEntry entry;
  while (scan.Next(entry)) entries.emplace_back(entry.name, entry.isDirectory);
  return entries;
}

std::vector<std::string> FileNames(const Entries& entries) {
  std::vector<std::string> names;
  for (const auto& entry : entries) {
    if (!entry.second) names.push_back(entry.first);
  }
  return names;
}

// The whole content of a stream that OpenForReading gave, which it closes; "<null>" for none.
std::string ReadAll(std::FILE* file) {
  if (file == nullptr) return "<null>";
  std::string content;
  char buffer[256];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, got);
  std::fclose(file);
  return content;
}

std::string WithBackslashes(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// Runs a test in `directory` as the current directory, and returns to the old one afterwards.
class CurrentDirectory {
 public:
  explicit CurrentDirectory(const std::string& directory)
      : previous(std::filesystem::current_path()) {
    std::filesystem::current_path(directory);
  }
  ~CurrentDirectory() { std::filesystem::current_path(previous); }

 private:
  std::filesystem::path previous;
};

TEST(FileSystemTest, ScanDeliversDotsFirstThenTheNtfsOrder) {
  TempDir dir;
  // Long names that agree in their first 8 bytes once folded, and one that is their prefix.
  for (const char* name : {"B", "a", "_x", "Ab", "-1", "longname_b", "LONGNAME_a", "longname"}) {
    dir.Write(name, name);
  }
  dir.MakeDirectory("sub");
  Entries expected = {{".", true},         {"..", true},          {"-1", false},
                      {"a", false},        {"Ab", false},         {"B", false},
                      {"longname", false}, {"LONGNAME_a", false}, {"longname_b", false},
                      {"sub", true},       {"_x", false}};
#ifndef _WIN32
  // Names equal but for case can only live side by side on a case-sensitive file system.
  dir.Write("aB", "aB");
  dir.Write("longnamE_a", "twin");
  expected.insert(expected.begin() + 8, {"longnamE_a", false});
  expected.insert(expected.begin() + 5, {"aB", false});
#endif
  EXPECT_EQ(Scan(dir.Path() + "*.*"), expected);
}

TEST(FileSystemTest, PatternSelectsEntriesByTheirOwnNames) {
  TempDir dir;
  for (const char* name : {"x.tmp", "x.tmpl", "read.me.txt", "noext", "a.c", "ab.c", "Tmp1.TMP"}) {
    dir.Write(name, "");
  }
  struct Case {
    const char* pattern;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"*.*", {"a.c", "ab.c", "noext", "read.me.txt", "Tmp1.TMP", "x.tmp", "x.tmpl"}},
      {"*.tmp", {"Tmp1.TMP", "x.tmp"}},  // not "x.tmpl", which Windows finds by its short name
      {"*.TXT", {"read.me.txt"}},
      {"?.c", {"a.c"}},
      {"n*t", {"noext"}},
      {"tmp*.tmp", {"Tmp1.TMP"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(FileNames(Scan(dir.Path() + c.pattern)), c.files);
    EXPECT_EQ(FileNames(Scan(WithBackslashes(dir.Path()) + c.pattern)), c.files);
  }
  // "." and ".." come only when the pattern matches them.
  EXPECT_EQ(Scan(dir.Path() + "?.c"), (Entries{{"a.c", false}}));
  EXPECT_EQ(Scan(dir.Path() + ".*").front(), (std::pair<std::string, bool>(".", true)));
}

TEST(FileSystemTest, OpenFailsWhenNothingMatchesOrTheDirectoryCannotBeRead) {
  TempDir dir;
  dir.Write("a.txt", "a");
  for (const std::string& pattern :
       {dir.Path() + "*.none", dir.Path() + "missing/*.*", dir.PathOf("a.txt/*.*")}) {
    SCOPED_TRACE(pattern);
    DirScan scan;
    EXPECT_FALSE(test::ScanPath(scan, pattern.c_str()));
    DirEntry entry;
    EXPECT_FALSE(scan.Next(entry));
  }
}

TEST(FileSystemTest, EmptyDirectoryPartMeansTheCurrentDirectory) {
  TempDir dir;
  dir.Write("Seen.txt", "seen");
  CurrentDirectory inside(dir.Path());
  EXPECT_EQ(Scan("*.txt"), (Entries{{"Seen.txt", false}}));
  EXPECT_EQ(ReadAll(test::OpenPath("Seen.txt")), "seen");
  EXPECT_EQ(ReadAll(test::OpenPath("seen.TXT")), "seen");
  std::string made;
  {
    TempFile temp;
    ASSERT_TRUE(test::CreateIn(temp, ""));
    made = temp.Path();
    EXPECT_EQ(made.find_first_of("/\\"), std::string::npos) << made;
  }
  EXPECT_TRUE(dir.Exists(made)) << made;
}

TEST(FileSystemTest, OpenForReadingTakesTheExactNameElseAFoldedTwin) {
  TempDir dir;
  dir.Write("Readme.TXT", "readme");
  dir.Write("data.bin", std::string("\r\n\x1a\0", 4));
  dir.MakeDirectory("Sub");
  EXPECT_EQ(ReadAll(test::OpenPath(dir.PathOf("data.bin").c_str())), std::string("\r\n\x1a\0", 4));
  EXPECT_EQ(ReadAll(test::OpenPath(dir.PathOf("Readme.TXT").c_str())), "readme");
  EXPECT_EQ(ReadAll(test::OpenPath(dir.PathOf("readme.txt").c_str())), "readme");
  EXPECT_EQ(ReadAll(test::OpenPath(WithBackslashes(dir.PathOf("README.txt")).c_str())), "readme");
  EXPECT_EQ(ReadAll(test::OpenPath(dir.PathOf("readme.txt2").c_str())), "<null>");
  EXPECT_EQ(ReadAll(test::OpenPath(dir.PathOf("missing").c_str())), "<null>");
  // A directory cannot be opened for reading, by its exact name or folded.
  EXPECT_EQ(ReadAll(test::OpenPath(dir.PathOf("Sub").c_str())), "<null>");
  EXPECT_EQ(ReadAll(test::OpenPath(dir.PathOf("sub").c_str())), "<null>");
  EXPECT_EQ(ReadAll(test::OpenPath(dir.Path().c_str())), "<null>");
}

// Files made and removed during the run: a twin found is checked to be there still, and the
// directory is read again once its time stamps show that it changed.
TEST(FileSystemTest, FoldedLookupFollowsFilesMadeAndRemovedDuringTheRun) {
  TempDir dir;
  dir.Write("other.txt", "");
  EXPECT_EQ(ReadAll(test::OpenPath(dir.PathOf("late.txt").c_str())), "<null>");
  dir.Write("LATE.TXT", "first");
  EXPECT_EQ(ReadAll(test::OpenPath(dir.PathOf("late.txt").c_str())), "first");
  std::filesystem::remove(dir.PathOf("LATE.TXT"));
  dir.Write("Late.txt", "second");
  EXPECT_EQ(ReadAll(test::OpenPath(dir.PathOf("late.txt").c_str())), "second");
  std::filesystem::remove(dir.PathOf("Late.txt"));
  EXPECT_EQ(ReadAll(test::OpenPath(dir.PathOf("late.txt").c_str())), "<null>");
  // A name new to the index, made once the directory's clock has ticked past the index.
  const std::string here = dir.PathOf(".");
  const auto stamp = std::filesystem::last_write_time(here);
  for (int tries = 0; tries < 1000 && std::filesystem::last_write_time(here) == stamp; ++tries) {
    std::filesystem::remove(dir.PathOf("NEW.TXT"));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    dir.Write("NEW.TXT", "third");
  }
  EXPECT_EQ(ReadAll(test::OpenPath(dir.PathOf("new.txt").c_str())), "third");
}

TEST(FileSystemTest, FoldedTwinsResolveToTheFirstInScanOrderAndTellTheirName) {
#ifdef _WIN32
  GTEST_SKIP() << "names equal but for case cannot live side by side on Windows";
#else
  TempDir dir;
  dir.Write("readme.TXT", "lower");
  dir.Write("README.txt", "upper");
  char opened[kPathSize] = "";
  EXPECT_EQ(ReadAll(test::OpenPath(dir.PathOf("Readme.txt").c_str(), nullptr, &opened)), "upper");
  EXPECT_EQ(std::string(opened), dir.PathOf("README.txt"));
  EXPECT_EQ(ReadAll(test::OpenPath(dir.PathOf("readme.TXT").c_str(), nullptr, &opened)), "lower");
  EXPECT_EQ(std::string(opened), dir.PathOf("readme.TXT"));
  // The caller's separators stay; only the name is the twin's.
  const std::string asked = WithBackslashes(dir.PathOf("README.TXT"));
  EXPECT_EQ(ReadAll(test::OpenPath(asked.c_str(), nullptr, &opened)), "upper");
  EXPECT_EQ(std::string(opened), asked.substr(0, asked.size() - 10) + "README.txt");
  // Replacing the name that was opened replaces that twin and no other.
  ASSERT_EQ(ReadAll(test::OpenPath(dir.PathOf("readme.txt").c_str(), nullptr, &opened)), "upper");
  TempFile temp;
  ASSERT_TRUE(test::CreateIn(temp, dir.Path().c_str()));
  std::fputs("new", temp.Stream());
  ASSERT_TRUE(temp.Finish());
  std::FILE* read = test::OpenPath(opened);
  ASSERT_NE(read, nullptr);
  const FileIdentity identity = IdentityOf(read);
  std::fclose(read);
  EXPECT_TRUE(temp.Replace(opened + FolderPartLength(opened), identity));
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"README.txt", "readme.TXT"}));
  EXPECT_EQ(dir.Read("README.txt"), "new");
  EXPECT_EQ(dir.Read("readme.TXT"), "lower");
#endif
}

// The first name missed in a directory is looked for in one reading of it, later ones in an
// index: both give the first twin in scan order, and never a directory.
TEST(FileSystemTest, FoldedSearchAndIndexAgree) {
#ifdef _WIN32
  GTEST_SKIP() << "names equal but for case cannot live side by side on Windows";
#else
  const struct {
    const char* label;
    std::vector<std::pair<const char*, const char*>> files;  // name, content; nullptr: a directory
    const char* asked;
    const char* content;  // what opening `asked` reads, "<null>" when it cannot be opened
  } cases[] = {
      {"one twin", {{"aB1.c", "only"}}, "AB1.C", "only"},
      {"upper case first", {{"ab1", "lower"}, {"Ab1", "mixed"}, {"AB1", "upper"}}, "aB1", "upper"},
      {"earlier letters weigh more", {{"aB1", "second"}, {"Ab1", "first"}}, "ab1", "first"},
      {"no twin", {{"ab2", "other"}}, "ab1", "<null>"},
      {"a directory twin", {{"SUB", nullptr}}, "sub", "<null>"},
      {"no letters", {{"123", "digits"}}, "123", "digits"},
      {"a longer name",
       {{"readme.longer.txt", "lower"}, {"README.LONGER.TXT", "upper"}},
       "Readme.Longer.Txt",
       "upper"},
      {"a longer name, no twin", {{"readme.longer.txt2", "other"}}, "readme.longer.txt", "<null>"},
  };
  for (const bool indexed : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (indexed ? ", from the index" : ", searched"));
      TempDir dir;
      for (const auto& file : c.files) {
        if (file.second == nullptr) {
          dir.MakeDirectory(file.first);
        } else {
          dir.Write(file.first, file.second);
        }
      }
      if (indexed) {
        ASSERT_EQ(ReadAll(test::OpenPath(dir.PathOf("zz").c_str())), "<null>");
      }
      EXPECT_EQ(ReadAll(test::OpenPath(dir.PathOf(c.asked).c_str())), c.content);
    }
  }
#endif
}

// Before the first scan, a name missed in a folder is looked for in a reading of every entry,
// which that scan takes while the folder is as it was, and leaves once it changed: either way
// the scan delivers the folder as it stands.
void ExpectScanAfterAMissedName(bool changedBetween) {
  TempDir dir;
  dir.Write("b.txt", "b");
  dir.Write("A.txt", "a");
  dir.MakeDirectory("sub");
  Entries expected = {{".", true}, {"..", true}, {"A.txt", false}, {"b.txt", false}, {"sub", true}};
  EXPECT_EQ(ReadAll(test::OpenPath(dir.PathOf("missing").c_str())), "<null>");
  if (changedBetween) {
    dir.Write("c.txt", "c");
#ifndef _WIN32  // Windows reads a folder afresh for each scan, and sets no folder's time here
    // A time of the folder's own, so that the change shows however coarse its clock.
    std::filesystem::last_write_time(dir.PathOf("."), std::filesystem::file_time_type{});
#endif
    expected.insert(expected.begin() + 4, {"c.txt", false});
  }
  EXPECT_EQ(Scan(dir.Path() + "*.*"), expected);
  EXPECT_EQ(Scan(dir.Path() + "*.*"), expected);
}

TEST(FileSystemTest, AScanAfterAMissedNameInAFolderUnchangedSince) {
  ExpectScanAfterAMissedName(false);
}

TEST(FileSystemTest, AScanAfterAMissedNameInAFolderChangedSince) {
  ExpectScanAfterAMissedName(true);
}

TEST(FileSystemTest, SymbolicLinksAreFollowedAndADanglingOneIsAFileThatCannotBeOpened) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX symbolic links";
#else
  TempDir dir;
  dir.MakeDirectory("real");
  dir.Write("DANGLING", "twin");
  ASSERT_EQ(symlink("real", dir.PathOf("dir-link").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", dir.PathOf("dangling").c_str()), 0);
  EXPECT_EQ(Scan(dir.Path() + "d*"),
            (Entries{{"DANGLING", false}, {"dangling", false}, {"dir-link", true}}));
  // The link is an entry of exactly that name: no fallback to its twin.
  EXPECT_EQ(ReadAll(test::OpenPath(dir.PathOf("dangling").c_str())), "<null>");
  EXPECT_EQ(ReadAll(test::OpenPath(dir.PathOf("dir-link").c_str())), "<null>");
#endif
}

// An absent name (or a directory) is told from one that is there but is not read, which on POSIX
// includes every FIFO, device and socket, links followed, and on Windows every device; none of
// them makes the open wait.
TEST(FileSystemTest, OpenForReadingTellsWhyNothingWasOpened) {
  TempDir dir;
  dir.Write("plain", "x");
  dir.MakeDirectory("sub");
  std::vector<std::pair<std::string, OpenFailure>> cases = {
      {dir.PathOf("missing"), OpenFailure::kAbsent},
      {dir.PathOf("sub"), OpenFailure::kAbsent},
      {dir.PathOf("plain/below"), OpenFailure::kAbsent},
      {dir.PathOf(std::string(kPathSize, 'n')), OpenFailure::kAbsent},
  };
#ifdef _WIN32
  // NUL opens in every directory; CON only where there is a console, which the tests lack.
  for (const char* device : {"NUL", "nul"})
    cases.push_back({dir.PathOf(device), OpenFailure::kSpecial});
#else
  ASSERT_EQ(mkfifo(dir.PathOf("fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", dir.PathOf("zero").c_str()), 0);
  cases.push_back({dir.PathOf("fifo"), OpenFailure::kSpecial});
  cases.push_back({dir.PathOf("FIFO"), OpenFailure::kSpecial});  // its folded twin
  cases.push_back({dir.PathOf("zero"), OpenFailure::kSpecial});
  cases.push_back({"/dev/null", OpenFailure::kSpecial});
#endif
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(path);
    OpenFailure failure = OpenFailure::kCannotOpen;
    EXPECT_EQ(test::OpenPath(path.c_str(), &failure), nullptr);
    EXPECT_EQ(failure, expected);
  }
  OpenFailure failure = OpenFailure::kSpecial;
  EXPECT_EQ(ReadAll(test::OpenPath(dir.PathOf("PLAIN").c_str(), &failure)), "x");

  // The scan marks them too, so that no pass takes them for files of the directory.
  std::vector<std::string> special;
  DirScan scan;
  ASSERT_TRUE(test::ScanPath(scan, (dir.Path() + "*.*").c_str()));
  DirEntry entry;
  while (scan.Next(entry)) {
    if (!entry.isSpecial) continue;
    special.push_back(entry.name);
    EXPECT_FALSE(entry.isDirectory);
  }
#ifndef _WIN32
  EXPECT_EQ(special, (std::vector<std::string>{"fifo", "zero"}));
#endif
}

#ifdef _WIN32
// A file that another program holds without letting others read is waited for: opened once it is
// let go, and after about 2 s it is there but cannot be opened (not absent). However many files
// are held, a run waits about 10 s in all, and then fails at once.
TEST(FileSystemTest, AFileHeldAgainstReadingIsWaitedForABoundedTime) {
  using Clock = std::chrono::steady_clock;
  const auto secondsSince = [](Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  const auto hold = [](const std::string& path) {
    return CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
  };
  TempDir dir;
  dir.Write("brief.lst", "x");
  const HANDLE brief = hold(dir.PathOf("brief.lst"));
  ASSERT_NE(brief, INVALID_HANDLE_VALUE);
  std::thread release([brief] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    CloseHandle(brief);
  });
  auto start = Clock::now();
  std::FILE* opened = test::OpenPath(dir.PathOf("brief.lst").c_str());
  release.join();
  EXPECT_NE(opened, nullptr);
  if (opened != nullptr) std::fclose(opened);
  EXPECT_GE(secondsSince(start), 0.25);

  std::vector<HANDLE> held;
  for (int i = 0; i < 10; ++i) {
    const std::string name = "held" + std::to_string(i) + ".lst";
    dir.Write(name, "x");
    held.push_back(hold(dir.PathOf(name)));
    ASSERT_NE(held.back(), INVALID_HANDLE_VALUE);
  }
  const auto all = Clock::now();
  double last = 0;
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    OpenFailure failure = OpenFailure::kAbsent;
    start = Clock::now();
    EXPECT_EQ(test::OpenPath(dir.PathOf("held" + std::to_string(i) + ".lst").c_str(), &failure),
              nullptr);
    EXPECT_EQ(failure, OpenFailure::kCannotOpen);
    last = secondsSince(start);
    if (i == 0) {
      EXPECT_GT(last, 1.5);
      EXPECT_LT(last, 3.0);
    }
  }
  // Waited for one by one, ten files would take about 18 s.
  EXPECT_LT(secondsSince(all), 14.0);
  EXPECT_LT(last, 0.5);
  for (const HANDLE handle : held) CloseHandle(handle);
}
#endif

TEST(FileSystemTest, NullDeviceAndTheFolderAPathLeadsTo) {
  TempDir dir;
  dir.MakeDirectory("sub");
  dir.Write("File.txt", "x");
#ifdef _WIN32
  EXPECT_TRUE(IsNullDevice("NUL"));
  EXPECT_TRUE(IsNullDevice((dir.Path() + "nul.cfg").c_str()));
#else
  EXPECT_TRUE(IsNullDevice("/dev/null"));
  ASSERT_EQ(symlink("/dev/null", dir.PathOf("null").c_str()), 0);
  EXPECT_TRUE(IsNullDevice(dir.PathOf("null").c_str()));
  EXPECT_FALSE(IsNullDevice("/dev/zero"));
#endif
  EXPECT_FALSE(IsNullDevice(dir.PathOf("File.txt").c_str()));
  EXPECT_FALSE(IsNullDevice(dir.PathOf("missing").c_str()));

  // The folder itself by its spelling ('\\' and '/' alike), or any path that leads to it now.
  Folder folder;
  ASSERT_TRUE(folder.Open(dir.Path().c_str()));
  EXPECT_TRUE(folder.Holds(WithBackslashes(dir.Path()).c_str()));
  EXPECT_TRUE(folder.Holds((dir.Path() + "./").c_str()));
  EXPECT_TRUE(folder.Holds(WithBackslashes(dir.PathOf("sub/..\\")).c_str()));
  EXPECT_FALSE(folder.Holds(dir.PathOf("sub/").c_str()));
  EXPECT_FALSE(folder.Holds(dir.PathOf("File.txt").c_str()));
  EXPECT_FALSE(folder.Holds(dir.PathOf("missing/").c_str()));
  Folder missing;
  EXPECT_FALSE(missing.Open(dir.PathOf("missing/").c_str()));
  EXPECT_FALSE(missing.Holds(dir.PathOf("missing/").c_str()));
}

TEST(FileSystemTest, AFileTellsWhetherItChangedSinceItWasOpened) {
  TempDir dir;
  dir.Write("a.bin", "abc");
  Folder folder;
  folder.Open(dir.Path().c_str());
  File file;
  OpenFailure failure;
  ASSERT_TRUE(file.Open(folder, "a.bin", failure));
  EXPECT_FALSE(file.ChangedSinceOpen());
  std::ofstream(dir.PathOf("a.bin"), std::ios::binary | std::ios::app) << "d";
  EXPECT_TRUE(file.ChangedSinceOpen());
  // Nothing of that name is absent; a dangling link is there, though it cannot be opened.
  EXPECT_FALSE(file.Open(folder, "gone.bin", failure));
  EXPECT_EQ(failure, OpenFailure::kAbsent);
#ifndef _WIN32
  ASSERT_EQ(symlink(dir.PathOf("gone.bin").c_str(), dir.PathOf("dangling").c_str()), 0);
  EXPECT_FALSE(file.Open(folder, "dangling", failure));
  EXPECT_EQ(failure, OpenFailure::kCannotOpen);
#endif
}

// A helper thread opens a file again by its name, and reads it only where it found the file the
// first opening read, unchanged: neither another file put under the name, nor the same one
// written meanwhile.
TEST(FileSystemTest, AFileOpenedAgainIsTheSameFileOnlyUntilItIsReplacedOrChanged) {
  TempDir dir;
  dir.Write("a.bin", "abc");
  dir.Write("b.bin", "abc");
  Folder folder;
  folder.Open(dir.Path().c_str());
  File first;
  File again;
  File other;
  OpenFailure failure;
  ASSERT_TRUE(first.Open(folder, "a.bin", failure));
  ASSERT_TRUE(again.Open(folder, "a.bin", failure));
  ASSERT_TRUE(other.Open(folder, "b.bin", failure));
  EXPECT_TRUE(again.SameFileAs(first));
  EXPECT_FALSE(other.SameFileAs(first));  // the same size and bytes, but another file
  EXPECT_FALSE(File().SameFileAs(first));
#ifndef _WIN32  // Windows replaces no file that is held open without sharing its deletion
  std::filesystem::rename(dir.PathOf("b.bin"), dir.PathOf("a.bin"));
  ASSERT_TRUE(again.Open(folder, "a.bin", failure));
  EXPECT_FALSE(again.SameFileAs(first));
  ASSERT_TRUE(first.Open(folder, "a.bin", failure));
#endif
  std::ofstream(dir.PathOf("a.bin"), std::ios::binary | std::ios::app) << "d";
  ASSERT_TRUE(again.Open(folder, "a.bin", failure));
  EXPECT_FALSE(again.SameFileAs(first));
}

// A thread with a table of open files of its own opens files through its copy of the held
// folder, and what it opens there is no descriptor of any other thread's.
TEST(FileSystemTest, AThreadsOwnTableOfOpenFilesHoldsTheFolderAndOnlyItsOwnFiles) {
  if (VESTRAL_THREAD_SANITIZER) GTEST_SKIP() << "threads share one table under ThreadSanitizer";
  TempDir dir;
  dir.Write("a.bin", "abc");
  Folder folder;
  folder.Open(dir.Path().c_str());
  bool own = false;
  bool opened = false;
  long long got = -1;
  [[maybe_unused]] int fd = -1;  // POSIX: a descriptor that the thread leaves open
  std::thread([&] {
    own = TakeOwnFileTable();
    File file;
    OpenFailure failure;
    opened = file.Open(folder, "a.bin", failure);
    unsigned char bytes[8];
    if (opened) got = file.ReadAt(0, bytes, sizeof bytes);
#ifndef _WIN32
    fd = open(dir.PathOf("a.bin").c_str(), O_RDONLY | O_CLOEXEC);
#endif
  }).join();
  EXPECT_TRUE(opened);
  EXPECT_EQ(got, 3);
#ifdef _WIN32
  EXPECT_FALSE(own);  // one table of handles per process
#else
  ASSERT_TRUE(own);
  // Left open by the thread, and gone with its table.
  ASSERT_GE(fd, 0);
  errno = 0;
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
#endif
}

// A mirror script swaps the folder for another: what the run holds is still the one it opened.
TEST(FileSystemTest, AHeldFolderIsReadWhateverStandsAtItsPathNow) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows finds files by their paths, and holds the folder against renames";
#else
  TempDir dir;
  dir.Write("upd/Held.txt", "held");
  Folder folder;
  folder.Open(dir.PathOf("upd/").c_str());
  std::filesystem::rename(dir.PathOf("upd"), dir.PathOf("upd.old"));
  dir.Write("upd/other.txt", "other");
  // Its own spelling is the folder held; another path is what it leads to now.
  EXPECT_TRUE(folder.Holds(dir.PathOf("upd.old/").c_str()));
  EXPECT_TRUE(folder.Holds(dir.PathOf("upd/").c_str()));
  EXPECT_FALSE(folder.Holds(dir.PathOf("upd/./").c_str()));
  DirScan scan;
  ASSERT_TRUE(scan.Open(folder, "*.txt"));
  DirEntry entry;
  ASSERT_TRUE(scan.Next(entry));
  EXPECT_STREQ(entry.name, "Held.txt");
  EXPECT_FALSE(scan.Next(entry));
  char opened[kTextSize] = "";
  EXPECT_EQ(ReadAll(OpenForReading(folder, "held.TXT", nullptr, &opened)), "held");
  EXPECT_STREQ(opened, "Held.txt");
  TempFile temp;
  ASSERT_TRUE(temp.Create(folder));
  ASSERT_TRUE(temp.Finish());
  EXPECT_TRUE(temp.Replace("new.lst", FileIdentity{}));
  EXPECT_EQ(dir.List("upd.old"), (std::vector<std::string>{"Held.txt", "new.lst"}));
  EXPECT_EQ(dir.List("upd"), std::vector<std::string>{"other.txt"});
#endif
}

TEST(FileSystemTest, AFolderThatCouldNotBeOpenedFailsEachServiceAsItsOpeningFailed) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows reaches each file by the folder's path and its name joined";
#else
  // No service goes by the path instead: each tells the error of the folder's own opening.
  TempDir dir;
  dir.Write("file.txt", "x");
  const struct {
    const char* folder;
    int error;
    OpenFailure failure;
  } cases[] = {
      {"missing/", ENOENT, OpenFailure::kAbsent},
      {"file.txt/", ENOTDIR, OpenFailure::kAbsent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    Folder folder;
    ASSERT_FALSE(folder.Open(dir.PathOf(c.folder).c_str()));
    EXPECT_EQ(folder.OpenError(), c.error);
    OpenFailure failure = OpenFailure::kCannotOpen;
    int error = 0;
    EXPECT_EQ(OpenForReading(folder, "name", &failure, nullptr, &error), nullptr);
    EXPECT_EQ(failure, c.failure);
    EXPECT_EQ(error, c.error);
    File file;
    EXPECT_FALSE(file.Open(folder, "name", failure));
    EXPECT_EQ(failure, c.failure);
    EXPECT_EQ(file.Error(), c.error);
    DirScan scan;
    EXPECT_FALSE(scan.Open(folder, "*.*"));
    EXPECT_EQ(scan.Error(), c.error);
    TempFile temp;
    errno = 0;
    EXPECT_FALSE(temp.Create(folder));
    EXPECT_EQ(errno, c.error);
    EXPECT_FALSE(folder.Holds(dir.PathOf(c.folder).c_str()));
  }
  EXPECT_EQ(dir.List(""), std::vector<std::string>{"file.txt"});
#endif
}

TEST(FileSystemTest, PathsThatDoNotFitFailInsteadOfBeingCut) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows itself refuses names this long";
#else
  // A file whose path is exactly what cutting the longer path to the buffer would give.
  TempDir dir;
  const std::string cut = dir.Path() + std::string(kPathSize - 1 - dir.Path().size(), 'f');
  ASSERT_LT(cut.size() - dir.Path().size(), 256u);
  dir.Write(cut.substr(dir.Path().size()), "cut");
  const std::string tooLong = cut + "ff";
  EXPECT_EQ(ReadAll(test::OpenPath(cut.c_str())), "cut");
  EXPECT_EQ(ReadAll(test::OpenPath(tooLong.c_str())), "<null>");
  DirScan scan;
  EXPECT_FALSE(test::ScanPath(scan, (cut + "*").c_str()));
  EXPECT_EQ(dir.Read(cut.substr(dir.Path().size())), "cut");
#endif
}

}  // namespace
}  // namespace vestral::platform
