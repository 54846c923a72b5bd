// fault_test.cpp - the tool end to end against faults and limits: each with its message and exit
// code, and the list file never lost or cut.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "tests/support/e2e_harness.h"
#include "tests/support/fault_support.h"

namespace vestral::testing {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Faults that a table of files can set up.

const E2eCase kFaultCases[] = {
    {"ListedFileIsADirectory",
     {{"vestral.cfg", kSelfExcluding},
      {"movra32.lst", Framed("+a.txt, 352441c2\r\n+sub, 00000000\r\n")},
      {"a.txt", "abc"},
      {"sub/", ""}},
     {"-s"},
     4,
     "ERROR! File sub is not found in .\\ !\n",
     {}},
    {"ListDirectoryDoesNotExist",
     {{"vestral.cfg", kSelfExcluding}, {"a.txt", "abc"}},
     {"-l", "gone/movra32.lst"},
     5,
     "WARNING! Listfile .\\gone/movra32.lst is not found!\n"
     "WARNING! New file a.txt is added to listfile! \n"
     "ERROR! Can't create or update listfile gone/movra32.lst ! \n",
     {},
     "gone/movra32.lst"},  // the temporary file would lie beside the list: none is made
    {"DirectoryIsAFile",
     {{"vestral.cfg", kSelfExcluding}, {"movra32.lst", kFramed}, {"a.txt", "abc"}},
     {"-d", "a.txt"},
     4,
     "WARNING! Listfile a.txt\\movra32.lst is not found!\n"
     "ERROR! Can't process a.txt\\ directory! \n",
     {{"movra32.lst", kFramed}}},
    {"ConfigFileIsADirectory",
     {{"vestral.cfg/", ""}, {"movra32.lst", kFramed}, {"a.txt", "abc"}},
     {"-s"},
     1,
     kNoConfig,
     {{"movra32.lst", kFramed}}},
    // /proc/self/task/ of the tool's own process lists its threads and admits no new file.
    {"NoTemporaryFileCanBeMade",
     {{"vestral.cfg", kSelfExcluding}},
     {"-d", "/proc/self/task/"},
     5,
     "WARNING! Listfile /proc/self/task/movra32.lst is not found!\n" + kCannotReplace,
     {},
     "movra32.lst",
     Platforms::kPosixOnly},
};

class FaultTest : public ::testing::TestWithParam<E2eCase> {};

TEST_P(FaultTest, Run) { RunCase(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, FaultTest, ::testing::ValuesIn(kFaultCases), LabelOf);

// ---------------------------------------------------------------------------------------------
// Values at the length of their fields: 260 characters fit, 261 do not; a directory that needs
// its separator appended fits with 259. A refused value fails the settings phase with code 2.

std::vector<E2eCase> OptionLengthCases() {
  const Files listed = {
      {"vestral.cfg", kSelfExcluding}, {"movra32.lst", kFramed}, {"a.txt", "abc"}};
  const auto tooLong = [](const std::string& option) {
    return "ERROR! Value of option " + option + " is too long!\n";
  };
  std::vector<E2eCase> cases;
  for (const std::size_t length : {259, 260}) {
    const std::string n = std::to_string(length);
    const std::string config(length, 'c');
    cases.push_back({"ConfigPath" + n,
                     {{"movra32.lst", kFramed}, {"a.txt", "abc"}},
                     {"-c", config, "-s"},
                     1,
                     "WARNING! Config file " + config + " is not found!\n",
                     {{"movra32.lst", kFramed}}});
    // The value reaches the writer whole: its missing directory fails the replacement.
    const std::string list = "gone/" + std::string(length - 5, 'l');
    cases.push_back({"ListName" + n,
                     listed,
                     {"-l", list},
                     5,
                     "WARNING! Listfile .\\" + list + " is not found!\n" +
                         "WARNING! New file a.txt is added to listfile! \n"
                         "WARNING! New file movra32.lst is added to listfile! \n"
                         "ERROR! Can't create or update listfile " +
                         list + " ! \n",
                     {{"movra32.lst", kFramed}},
                     list});
  }
  // The list path of a 260-character directory does not fit: a list that cannot be read, under
  // the name that was asked for, and nothing is written.
  const std::string directory(259, 'd');
  const std::string unreadableList =
      "ERROR! Error reading listfile " + directory + "\\movra32.lst !\n";
  cases.push_back({"Directory259", listed, {"-d", directory}, 3, unreadableList, {}});
  cases.push_back(
      {"Directory260WithSeparator", listed, {"-d", directory + "\\"}, 3, unreadableList, {}});
  cases.push_back(
      {"Directory260NeedsSeparator", listed, {"-D", directory + "d"}, 2, tooLong("-D"), {}});
  cases.push_back({"ListName261", listed, {"-l", std::string(261, 'l')}, 2, tooLong("-l"), {}});
  cases.push_back(
      {"Directory261", listed, {"-d", std::string(260, 'd') + "\\"}, 2, tooLong("-d"), {}});
  return cases;
}

class OptionLengthTest : public ::testing::TestWithParam<E2eCase> {};

TEST_P(OptionLengthTest, Run) { RunCase(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, OptionLengthTest, ::testing::ValuesIn(OptionLengthCases()),
                         LabelOf);

// ---------------------------------------------------------------------------------------------
// Lines of 253 to 256 characters. A line is read in pieces of up to 255 characters, each up to
// and including a line feed: 253 characters and CR LF are one piece; with 254 or 255 the line
// end falls into a second piece, which ends that line and makes no line of its own (else the list
// would grow by a line on every run); 256 characters give a line of 255 and one of the last
// character.

std::vector<E2eCase> LineLengthCases() {
  struct Shape {
    const char* label;
    std::string (*make)(std::size_t length);
    bool listsFile;  // the line lists a.txt, which then exists
  };
  const Shape shapes[] = {
      {"Comment", [](std::size_t length) { return ";" + std::string(length - 1, 'c'); }, false},
      {"FileRecordText",
       [](std::size_t length) { return "+a.txt, 352441c2" + std::string(length - 16, 't'); }, true},
      {"FileRecordBlanks",
       [](std::size_t length) { return "+a.txt," + std::string(length - 15, ' ') + "352441c2"; },
       true},
  };
  std::vector<E2eCase> cases;
  for (const Shape& shape : shapes) {
    for (std::size_t length = 253; length <= 256; ++length) {
      const std::string line = shape.make(length);
      std::string written;
      if (length < 256) {
        written = line + "\r\n";
      } else {
        written = line.substr(0, 255) + "\r\n" + line.substr(255) + "\r\n";
      }
      E2eCase c{std::string(shape.label) + std::to_string(length),
                {{"vestral.cfg", kSelfExcluding}, {"movra32.lst", Framed(line + "\r\n")}},
                {"-s"},
                0,
                "",
                {{"movra32.lst", Framed(written)}}};
      if (shape.listsFile) c.files.push_back({"a.txt", "abc"});
      // The blanks push the eighth digit into the next piece: the CRC is cut and invalid.
      if (std::string(shape.label) == "FileRecordBlanks" && length == 256) {
        c.exitCode = 3;
        c.output = "ERROR! Invalid CRC: line number = 2, listfile = .\\movra32.lst !\n";
        c.after = {};
      }
      cases.push_back(c);
    }
  }
  return cases;
}

class LineLengthTest : public ::testing::TestWithParam<E2eCase> {};

TEST_P(LineLengthTest, Run) { RunCase(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, LineLengthTest, ::testing::ValuesIn(LineLengthCases()), LabelOf);

// ---------------------------------------------------------------------------------------------
// A directory of 239 characters (240 with its separator), the longest where the temporary
// file's name (23 characters) still fits: joined paths of up to 263 characters work, longer ones
// fail cleanly with the message of a path that cannot be opened, and are never cut into the path
// of another file. The 24-character name would be its 23-character twin if its path were cut.

TEST(LongPathTest, JoinedPathsPastTheirFieldFailCleanly) {
  if (TestingWindowsBuild()) GTEST_SKIP() << "paths past 260 characters are a POSIX fixture";
  const std::string directory = std::string(200, 'x') + "/" + std::string(38, 'y');
  ASSERT_EQ(directory.size(), 239u);
  const std::string shown = directory + "\\";
  const std::string fits(23, 'a');
  const std::string cut = fits + "d";
  // Its path does not fit; a name too long for a line of the list is refused before that.
  const std::string shortName(24, 'n');
  const std::string longName(255, 'n');
  TempDir dir;
  dir.Write("vestral.cfg", "");
  const Files files = {{"m.l", "+" + fits + ", 352441c2\r\n+" + cut + ", 352441c2\r\n"},
                       {fits, "abc"},
                       {cut, "abc"},
                       {shortName, ""},
                       {longName, ""}};
  for (const auto& [name, bytes] : files) dir.Write(directory + "/" + name, bytes);
  RunAndCheck(
      dir.Path(), {"-d", directory, "-l", "m.l"}, dir.PathOf(directory + "/m.l"),
      dir.PathOf(directory),
      {4, "INFO: CRC is not changed for file " + fits + " \nERROR! File " + cut +
              " is not found in " + shown + " !\nERROR! Error reading file " + shown + shortName +
              " !\nERROR! File name " + longName + " can't be written to listfile!\n"});
  for (const auto& [name, bytes] : files) EXPECT_EQ(dir.Read(directory + "/" + name), bytes);
}

// A folder whose list path fits but whose temporary file's path would not: refused where the list
// path is checked, before any file is read, with the message of a list that cannot be read; every
// run says the same, and nothing is written. At 240 characters with the separator the list is
// made. A list name one past the field is a list that cannot be read too, and "m.l" is not read
// in its place.
TEST(LongPathTest, AFolderWithoutRoomForTheTemporaryFileIsRefusedBeforeAnyRead) {
  if (TestingWindowsBuild()) GTEST_SKIP() << "paths past 260 characters are a POSIX fixture";
  struct Case {
    std::size_t folderLength;  // with its separator
    const char* listName;
    bool oldList;
  };
  const Case cases[] = {{240, "m.l", false}, {240, "m.l", true},  {241, "m.l", false},
                        {241, "m.l", true},  {248, "m.l", false}, {251, "m.l", true},
                        {260, "m.l", true},  {260, "m.lx", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.folderLength) + " " + c.listName);
    const std::string directory =
        std::string(200, 'x') + "/" + std::string(c.folderLength - 202, 'y');
    const std::string shown = directory + "\\";
    ASSERT_EQ(shown.size(), c.folderLength);
    TempDir dir;
    dir.Write("vestral.cfg", "");
    dir.Write(directory + "/abc", "abc");
    const std::string oldList = "+abc, 00000000\r\n";
    if (c.oldList) dir.Write(directory + "/m.l", oldList);
    const bool fits = c.folderLength <= 240;
    const Expectation expected =
        fits ? (c.oldList ? Expectation{0, "INFO: CRC is changed for file abc \n"}
                          : Expectation{1, "WARNING! Listfile " + shown +
                                               "m.l is not found!\nWARNING! New file abc is "
                                               "added to listfile! \n"})
             : Expectation{3, "ERROR! Error reading listfile " + shown + c.listName + " !\n"};
    for (int run = 0; run < (fits ? 1 : 2); ++run) {
      SCOPED_TRACE(run);
      RunAndCheck(dir.Path(), {"-d", directory, "-l", c.listName}, dir.PathOf(directory + "/m.l"),
                  dir.PathOf(directory), expected);
    }
    EXPECT_EQ(dir.Exists(directory + "/m.l"), fits || c.oldList);
    if (fits) {
      EXPECT_EQ(dir.Read(directory + "/m.l"), "+abc, 352441c2\r\n");
    } else if (c.oldList) {
      EXPECT_EQ(dir.Read(directory + "/m.l"), oldList);
    }
  }
}

// A list name of 260 characters, the longest that fits, is read and replaced like any other.
TEST(LongPathTest, ListNameOf260CharactersIsReplaced) {
  if (TestingWindowsBuild()) GTEST_SKIP() << "paths past 260 characters are a POSIX fixture";
  TempDir dir;
  const std::string list = std::string(200, 's') + "/" + std::string(59, 'l');
  ASSERT_EQ(list.size(), 260u);
  dir.Write("vestral.cfg", kSelfExcluding);
  dir.Write("a.txt", "abc");
  dir.Write(list, "+a.txt, 00000000\r\n");
  RunAndCheck(dir.Path(), {"-l", list, "-s"}, dir.PathOf(list), dir.Path(), {0, ""});
  EXPECT_EQ(dir.Read(list), "+a.txt, 352441c2\r\n");
}

// ---------------------------------------------------------------------------------------------
// Faults that need a fixture the table cannot make: modes, links, a full file system.

// Run as root over a list that belongs to another user: the new list is still that user's, with
// its group and mode, so that its owner can go on editing it.
TEST(FileSystemFaultTest, AsRootTheNewListKeepsTheOldListsOwnerAndGroup) {
  if (TestingWindowsBuild()) GTEST_SKIP() << "owners are a POSIX fixture";
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  TempDir dir;
  dir.Write("vestral.cfg", kSelfExcluding);
  dir.Write("a.txt", "abc");
  dir.Write("movra32.lst", "+a.txt, 00000000\r\n");
  constexpr uid_t kOwner = 12345;
  constexpr gid_t kGroup = 23456;
  ASSERT_EQ(chown(dir.PathOf("movra32.lst").c_str(), kOwner, kGroup), 0);
  ASSERT_EQ(chmod(dir.PathOf("movra32.lst").c_str(), 0664), 0);
  RunAndCheck(dir.Path(), {}, dir.PathOf("movra32.lst"), dir.Path(),
              {0, "INFO: CRC is changed for file a.txt \n"});
  struct stat status;
  ASSERT_EQ(stat(dir.PathOf("movra32.lst").c_str(), &status), 0);
  EXPECT_EQ(dir.Read("movra32.lst"), "+a.txt, 352441c2\r\n");
  EXPECT_EQ(status.st_uid, kOwner);
  EXPECT_EQ(status.st_gid, kGroup);
  EXPECT_EQ(status.st_mode & 07777, 0664u);
}

TEST(FileSystemFaultTest, ReadOnlyListIsNotReplaced) {
  TempDir dir;
  dir.Write("vestral.cfg", kSelfExcluding);
  dir.Write("a.txt", "abc");
  dir.Write("movra32.lst", "+a.txt, 00000000\r\n");
  fs::permissions(dir.PathOf("movra32.lst"),
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  RunAndCheck(dir.Path(), {"-s"}, dir.PathOf("movra32.lst"), dir.Path(), {5, kCannotReplace});
}

TEST(FileSystemFaultTest, LinksThatCannotBeRead) {
  if (TestingWindowsBuild()) GTEST_SKIP() << "symbolic links are a POSIX fixture";
  struct Case {
    const char* label;
    std::string list;
    std::string link;
    std::string target;
    Expectation expected;
  };
  // /proc/self/mem opens, and its first byte cannot be read.
  const Case cases[] = {
      {"listed file that cannot be read to its end",
       "+mem, 00000000\r\n",
       "mem",
       "/proc/self/mem",
       {4, "ERROR! Error reading file .\\mem !\n"}},
      {"new file that cannot be read to its end",
       "",
       "mem",
       "/proc/self/mem",
       {4, "ERROR! Error reading file .\\mem !\n"}},
      {"listed link to nowhere",
       "+gone, 00000000\r\n",
       "gone",
       "nowhere",
       {4, "ERROR! File gone is not found in .\\ !\n"}},
      {"listed link to a directory",
       "+up, 00000000\r\n",
       "up",
       "..",
       {4, "ERROR! File up is not found in .\\ !\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    dir.Write("vestral.cfg", kSelfExcluding);
    dir.Write("movra32.lst", c.list);
    fs::create_symlink(c.target, dir.PathOf(c.link));
    RunAndCheck(dir.Path(), {}, dir.PathOf("movra32.lst"), dir.Path(), c.expected);
  }
}

TEST(PermissionFaultTest, WhatAnUnprivilegedUserCannotDo) {
  std::string why;
  if (!CanRunUnprivileged(why)) GTEST_SKIP() << why;
  struct Case {
    const char* label;
    Files files;
    std::vector<std::pair<std::string, fs::perms>> modes;
    std::vector<std::string> args;
    std::string listDir;  // relative; where the list and the temporary file are
    Expectation expected;
  };
  const fs::perms kReadable = fs::perms::owner_read | fs::perms::owner_write |
                              fs::perms::group_read | fs::perms::others_read;
  const fs::perms kSearchOnly =
      fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  const Case cases[] = {
      {"listed file cannot be read",
       {{"movra32.lst", Framed("+a.txt, 352441c2\r\n+secret.txt, 00000000\r\n")},
        {"a.txt", "abc"},
        {"secret.txt", "x"}},
       {{"secret.txt", fs::perms::none}},
       {"-s"},
       "",
       {4, "ERROR! File secret.txt is not found in .\\ !\n"}},
      {"new file cannot be read",
       {{"movra32.lst", kFramed}, {"a.txt", "abc"}, {"secret.txt", "x"}},
       {{"secret.txt", fs::perms::none}},
       {"-s"},
       "",
       {4, "ERROR! Error reading file .\\secret.txt !\n"}},
      // The list and its files can be reached, but the directory cannot be read.
      {"directory cannot be enumerated",
       {{"d/movra32.lst", kFramed}, {"d/a.txt", "abc"}},
       {{"d", kSearchOnly}},
       {"-d", "d", "-s"},
       "d/",
       {4, "ERROR! Can't process d\\ directory! \n"}},
      // Everything can be read, nothing can be created.
      {"no temporary file in a read-only directory",
       {{"d/movra32.lst", "+a.txt, 00000000\r\n"}, {"d/a.txt", "abc"}},
       {{"d",
         kSearchOnly | fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read}},
       {"-d", "d", "-s"},
       "d/",
       {5, kCannotReplace}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    dir.Write("vestral.cfg", kSelfExcluding);
    fs::permissions(dir.PathOf("vestral.cfg"), kReadable);
    for (const auto& [path, bytes] : c.files) {
      dir.Write(path, bytes);
      fs::permissions(dir.PathOf(path), kReadable);
    }
    // Modes last: a directory closed first would refuse its files.
    for (const auto& [path, mode] : c.modes) fs::permissions(dir.PathOf(path), mode);
    {
      WrapperPrefix asNobody(UnprivilegedWrapper());
      RunAndCheck(dir.Path(), c.args, dir.PathOf(c.listDir + "movra32.lst"), dir.PathOf(c.listDir),
                  c.expected);
    }
    for (const auto& [path, mode] : c.modes) fs::permissions(dir.PathOf(path), fs::perms::all);
  }
}

TEST(FileSystemFaultTest, FileSystemFullWhileTheListIsWritten) {
  // Far more than one stream buffer, and more than one block of the writer.
  std::string comments;
  while (comments.size() < 150 * 1024) {
    comments += "; a comment line that the list carries along\r\n";
  }
  struct Case {
    const char* label;
    std::string list;
    std::size_t room;  // left free before the run
  };
  const Case cases[] = {
      {"no room at all, the list within one stream buffer", kFramed, 0},
      {"room for part of the first block", Framed("+a.txt, 352441c2\r\n" + comments), 40 * 1024},
      {"room for the first block only", Framed("+a.txt, 352441c2\r\n" + comments), 100 * 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const SmallFileSystem small(dir.PathOf("fs"), "512k");
    if (!small.mounted) {
      GTEST_SKIP() << "no tmpfs can be mounted here (" << small.error
                   << "): the full file system is not tested";
    }
    const std::string work = dir.PathOf("fs/");
    const auto write = [&](const std::string& name, const std::string& bytes) {
      std::ofstream(work + name, std::ios::binary) << bytes;
    };
    write("vestral.cfg", "[e]\r\nvestral.cfg\r\nfiller\r\n");
    write("a.txt", "abc");
    write("movra32.lst", c.list);
    small.LeaveRoom(c.room);
    // With the old list in place, the part that was written goes: left there, it would keep
    // the file system full, and the next run would list it.
    RunAndCheck(work, {"-s"}, work + "movra32.lst", work, {5, kWriteError});
  }
}

// ---------------------------------------------------------------------------------------------
// A list of a million lines: read, framed and written back unchanged, with memory in proportion
// to its records and a stack that does not grow with them.

std::string MillionLineList() {
  constexpr int kLines = 1000 * 1000;
  std::string list = "[MovraUpdateList]\r\n";
  list.reserve(24u * kLines);
  // Between the header and the last two lines: a section line every thousand lines, the rest
  // comments.
  for (int i = 1; i < kLines - 2; ++i) {
    if (i % 1000 == 0) {
      char line[16];
      std::snprintf(line, sizeof line, "[%03d]\r\n", i / 1000);
      list += line;
    } else {
      list += "; line of a section\r\n";
    }
  }
  list += "+a.txt, 352441c2\r\n[MovraUpdateListEnd]\r\n";
  return list;
}

TEST(ResourceTest, MillionLines) {
  TempDir dir;
  const std::string list = MillionLineList();
  ASSERT_EQ(std::count(list.begin(), list.end(), '\n'), 1000 * 1000);
  dir.Write("vestral.cfg", kSelfExcluding);
  dir.Write("a.txt", "abc");
  dir.Write("movra32.lst", list);
  {
    // One mebibyte of stack for a million records: any recursion per record would overflow it.
    const bool native = std::getenv("VESTRAL_E2E_WRAPPER") == nullptr;
    WrapperPrefix smallStack(native && HavePrlimit() ? "prlimit --stack=1048576" : "");
    RunAndCheck(dir.Path(), {"-s"}, dir.PathOf("movra32.lst"), dir.Path(), {0, ""});
  }
  EXPECT_TRUE(dir.Read("movra32.lst") == list) << "the list must come back byte for byte";

  // The runs above are this process's only children, so theirs is the peak.
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  const long peakKiB = usage.ru_maxrss;
  RecordProperty("peak_rss_kib", std::to_string(peakKiB));
  std::printf("peak resident set of a run over a million lines: %ld KiB\n", peakKiB);
  if (!IsSanitizedBuild() && !TestingWindowsBuild()) {
    // A record is a fixed-size block of about 820 bytes.
    EXPECT_LT(peakKiB, 1000 * 1000 * 1200 / 1024 + 64 * 1024);
  }
}

// The descriptors past the standard streams that a program started from here inherits.
int InheritedDescriptors() {
  int count = 0;
  std::error_code error;
  // Listed first: the listing's own descriptor is closed by the time each is looked at.
  std::vector<int> listed;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
    listed.push_back(std::atoi(entry.path().filename().c_str()));
  }
  for (const int fd : listed) {
    const int flags = fcntl(fd, F_GETFD);
    if (fd > 2 && flags >= 0 && (flags & FD_CLOEXEC) == 0) ++count;
  }
  return count;
}

// Descriptors that run out: with room for only a few open files and 8 threads, a thread whose
// open finds none left waits for another file of the run to close. Every file is checksummed as
// without the limit, listed ones, new ones, and listed ones found by their folded names (which
// read the directory too), and the directory is read for the new files all the same.
TEST(ResourceTest, DescriptorsThatRunOutAreWaitedFor) {
  if (TestingWindowsBuild()) GTEST_SKIP() << "descriptor limits are a POSIX fixture";
  if (!HavePrlimit()) GTEST_SKIP() << "prlimit (util-linux) is not installed";
  if (std::getenv("VESTRAL_E2E_WRAPPER") != nullptr) {
    GTEST_SKIP() << "an emulator holds descriptors of its own";
  }
  if (ChecksUndefinedBehaviour()) {
    GTEST_SKIP() << "the undefined-behaviour checks need descriptors of their own at any moment";
  }
  const ThreadsForScope threads("8");
  struct Start {
    const char* label;
    bool listed;
    bool folded;  // listed under names in upper case
  };
  const Start starts[] = {
      {"listed files", true, false},
      {"new files", false, false},
      {"listed files found by their folded names", true, true},
  };
  for (const Start& start : starts) {
    SCOPED_TRACE(start.label);
    TempDir dir;
    std::string list = "[MovraUpdateList]\r\n";
    for (int i = 0; i < 100; ++i) {
      const std::string name = "f" + std::to_string(i) + ".dat";
      // Some larger than a block, which stay open longer.
      dir.Write(name, std::string(i % 10 == 0 ? (3 << 20) + i : 100 + i, static_cast<char>(i)));
      std::string listedName = name;
      if (start.folded) std::transform(name.begin(), name.end(), listedName.begin(), ::toupper);
      if (start.listed) list += "+" + listedName + ", 00000000\r\n";
    }
    list += "[MovraUpdateListEnd]\r\n";
    dir.Write("vestral.cfg", kSelfExcluding);
    dir.Write("movra32.lst", list);
    const ToolRun unlimited = RunTool(dir.Path(), {});
    const std::string updated = dir.Read("movra32.lst");
    ASSERT_EQ(unlimited.output.find("ERROR!"), std::string::npos) << unlimited.output;
    dir.Write("movra32.lst", list);
    ToolRun run;
    {
      // Room for 9 in a run that inherits nothing but its standard streams: descriptors that the
      // run inherits (from a test runner, say), and those the thread sanitizer's runtime holds,
      // are no files of its own to wait for.
      const int room = 9 + InheritedDescriptors() + (IsSanitizedBuild() ? 3 : 0);
      WrapperPrefix limit("prlimit --nofile=" + std::to_string(room));
      run = RunTool(dir.Path(), {});
    }
    EXPECT_EQ(run.exitCode, unlimited.exitCode);
    EXPECT_EQ(run.output, unlimited.output);
    EXPECT_EQ(run.errors, "");
    EXPECT_TRUE(dir.Read("movra32.lst") == updated);
    EXPECT_EQ(TempFilesIn(dir.Path()), std::vector<std::string>{});
  }
}

// Memory that cannot be obtained: under address-space limits from too small to enough, every run
// that starts either completes or fails with an error message, and the list is never lost or
// cut.
TEST(ResourceTest, MemoryLimitNeverCrashes) {
  if (TestingWindowsBuild()) GTEST_SKIP() << "address-space limits are a POSIX fixture";
  if (IsSanitizedBuild()) GTEST_SKIP() << "a sanitized tool cannot start under a memory limit";
  if (!HavePrlimit()) GTEST_SKIP() << "prlimit (util-linux) is not installed";
  // An emulator such as qemu-user holds its translated code and its own tables in the same
  // address space, and may spin when a mapping of its own fails: the limit measures it, not us.
  if (std::getenv("VESTRAL_E2E_WRAPPER") != nullptr) {
    GTEST_SKIP() << "an address-space limit bounds the emulator as well as the tool";
  }
  TempDir dir;
  // Listed files enough to start worker threads, and lines enough to run out of memory.
  std::string list = "[MovraUpdateList]\r\n";
  std::string updated = list;
  for (int i = 0; i < 20; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    dir.Write(name, "abc");
    list += "+" + name + ", 00000000\r\n";
    updated += "+" + name + ", 352441c2\r\n";
  }
  std::string lines;
  for (int i = 0; i < 100 * 1000; ++i) lines += "; line\r\n";
  list += lines + "[MovraUpdateListEnd]\r\n";
  updated += lines + "[MovraUpdateListEnd]\r\n";
  dir.Write("vestral.cfg", kSelfExcluding);

  int started = 0;
  int failed = 0;
  // Runs the tool under a limit of `kib` KiB; `completed` tells whether it updated the list.
  const auto runUnder = [&](std::size_t kib, bool& completed) {
    SCOPED_TRACE(std::to_string(kib) + " KiB");
    dir.Write("movra32.lst", list);
    ToolRun run;
    {
      WrapperPrefix limit("prlimit --as=" + std::to_string(kib * 1024));
      run = RunTool(dir.Path(), {"-s"});
    }
    completed = false;
    // Too little to load the program: the loader says so and the tool never ran.
    if (run.exitCode == 127 && run.output.empty()) return;
    ++started;
    ExpectOnlyReasons(run);
    EXPECT_EQ(TempFilesIn(dir.Path()), std::vector<std::string>{});
    std::printf("%7zu KiB: exit code %d, %s", kib, run.exitCode,
                run.output.size() > Banner().size() ? run.output.substr(Banner().size()).c_str()
                                                    : "nothing printed\n");
    if (run.exitCode == 0) {
      completed = true;
      EXPECT_EQ(run.output, Banner());
      EXPECT_TRUE(dir.Read("movra32.lst") == updated);
      return;
    }
    ++failed;
    // Wherever memory runs out, on whichever thread (the scan of the directory, a worker), the
    // run says so, and only that: a scan short of memory is no directory that cannot be read.
    EXPECT_GE(run.exitCode, 3);
    EXPECT_EQ(run.output, Banner() + kNoMemory);
    EXPECT_TRUE(dir.Read("movra32.lst") == list) << "the list must survive a failed run";
  };
  // From too little to enough in ever finer steps between the most that failed and the least
  // that was enough, down to single pages, where memory runs out after the list has been read.
  std::size_t failing = 0;
  std::size_t enough = 0;
  for (const std::size_t step : {8192, 256, 4}) {
    const std::size_t last = enough != 0 ? enough : 512 * 1024;
    for (std::size_t kib = failing + step; kib < last; kib += step) {
      bool completed = false;
      runUnder(kib, completed);
      if (completed) {
        enough = kib;
        break;
      }
      failing = kib;
    }
    ASSERT_GT(enough, 0u) << "no limit was enough";
  }
  EXPECT_GT(started, 0);
  EXPECT_GT(failed, 0) << "no limit was low enough to fail a run";
}

}  // namespace
}  // namespace vestral::testing
