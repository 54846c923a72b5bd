// real_folders_test.cpp - the tool end to end in folders as they are: files that cannot be read,
// FIFOs and devices, names the list cannot hold, lists spelled in other ways, lists that are
// links. Nothing is lost, nothing hangs, and no list is left that the next run cannot read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/e2e_harness.h"
#include "tests/support/fault_support.h"

// GCC 12 takes the strings of nested aggregates in the case tables for uninitialized.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace vestral::testing {
namespace {

namespace fs = std::filesystem;

const std::string kListUnreadable = "ERROR! Error reading listfile .\\movra32.lst !\n";
const std::string kConfigUnreadable = "ERROR! Error reading config file vestral.cfg!";

std::string CannotHold(const std::string& name) {
  return "ERROR! File name " + name + " can't be written to listfile!\n";
}

// A directory made by the files of a table and, where those cannot say it, by a fixture.
struct FolderCase {
  const char* label;
  Files files;
  std::function<void(const TempDir&)> fixture;
  std::vector<std::string> args;
  Expectation expected;
  Files after = {};  // checked when the run succeeded
};

void RunFolderCases(const std::vector<FolderCase>& cases) {
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    for (const auto& [path, bytes] : c.files) dir.Write(path, bytes);
    if (c.fixture) c.fixture(dir);
    RunAndCheck(dir.Path(), c.args, dir.PathOf("movra32.lst"), dir.Path(), c.expected);
    for (const auto& [path, bytes] : c.after) EXPECT_EQ(dir.Read(path), bytes) << path;
  }
}

void MakeFifo(const TempDir& dir, const std::string& name) {
  ASSERT_EQ(mkfifo(dir.PathOf(name).c_str(), 0600), 0);
}

void MakeLink(const TempDir& dir, const std::string& name, const std::string& target) {
  fs::create_symlink(target, dir.PathOf(name));
}

// A socket's name stays in the directory after the socket is closed.
void MakeSocket(const TempDir& dir, const std::string& name) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = dir.PathOf(name);
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  close(fd);
}

// ---------------------------------------------------------------------------------------------
// FIFOs, devices and sockets: passed over when they are not listed, an error when they are, and
// never opened in a way that waits or read without end. A hang fails by the timeout.

TEST(RealFoldersTest, SpecialFilesNeverHangTheRun) {
  if (TestingWindowsBuild()) GTEST_SKIP() << "FIFOs and device links are a POSIX fixture";
  WrapperPrefix bounded("timeout 60");
  const Files listed = {
      {"vestral.cfg", kSelfExcluding}, {"movra32.lst", kFramed}, {"a.txt", "abc"}};
  const auto listing = [](const std::string& name) {
    return Files{{"vestral.cfg", kSelfExcluding},
                 {"movra32.lst", Framed("+a.txt, 352441c2\r\n+" + name + ", 00000000\r\n")},
                 {"a.txt", "abc"}};
  };
  const std::string readError = "ERROR! Error reading file .\\";
  RunFolderCases({
      {"unlisted ones are no files of the directory",
       listed,
       [](const TempDir& dir) {
         MakeFifo(dir, "pipe");
         MakeLink(dir, "random", "/dev/urandom");
         MakeLink(dir, "zero", "/dev/zero");
         MakeSocket(dir, "socket");
       },
       {"-s"},
       {0, ""},
       {{"movra32.lst", kFramed}}},
      {"listed FIFO",
       listing("pipe"),
       [](const TempDir& d) { MakeFifo(d, "pipe"); },
       {"-s"},
       {4, readError + "pipe !\n"}},
      {"listed FIFO in other letter case",
       listing("PIPE"),
       [](const TempDir& d) { MakeFifo(d, "pipe"); },
       {"-s"},
       {4, readError + "PIPE !\n"}},
      {"listed link to /dev/zero",
       listing("zero"),
       [](const TempDir& d) { MakeLink(d, "zero", "/dev/zero"); },
       {"-s"},
       {4, readError + "zero !\n"}},
      {"listed socket",
       listing("socket"),
       [](const TempDir& d) { MakeSocket(d, "socket"); },
       {"-s"},
       {4, readError + "socket !\n"}},
      {"list is a FIFO",
       {{"vestral.cfg", kSelfExcluding}, {"a.txt", "abc"}},
       [](const TempDir& d) { MakeFifo(d, "movra32.lst"); },
       {"-s"},
       {3, kListUnreadable}},
      {"list is a link to /dev/zero",
       {{"vestral.cfg", kSelfExcluding}, {"a.txt", "abc"}},
       [](const TempDir& d) { MakeLink(d, "movra32.lst", "/dev/zero"); },
       {"-s"},
       {3, kListUnreadable}},
      {"configuration is a FIFO",
       {{"movra32.lst", kFramed}, {"a.txt", "abc"}},
       [](const TempDir& d) { MakeFifo(d, "vestral.cfg"); },
       {"-s"},
       {2, kConfigUnreadable}},
      {"configuration is a link to /dev/zero",
       {{"movra32.lst", kFramed}, {"a.txt", "abc"}},
       [](const TempDir& d) { MakeLink(d, "vestral.cfg", "/dev/zero"); },
       {"-s"},
       {2, kConfigUnreadable}},
      // People give the null device to mean "no configuration".
      {"configuration is /dev/null",
       {{"movra32.lst", "+a.txt, 352441c2\r\n"}, {"a.txt", "abc"}},
       nullptr,
       {"-c", "/dev/null", "-s"},
       {0, ""},
       {{"movra32.lst", "+a.txt, 352441c2\r\n"}}},
  });
}

// Windows' devices are names in every directory: none of them is read as a file. NUL opens
// everywhere; CON only where there is a console, which the tests lack, and is then a name that
// cannot be opened.
TEST(RealFoldersTest, WindowsDevicesAreNeverRead) {
  if (!TestingWindowsBuild()) GTEST_SKIP() << "device names are a Windows fixture";
  std::vector<FolderCase> cases;
  for (const std::string device : {"NUL", "nul"}) {
    cases.push_back({"listed device",
                     {{"vestral.cfg", kSelfExcluding},
                      {"movra32.lst", Framed("+a.txt, 352441c2\r\n+" + device + ", 00000000\r\n")},
                      {"a.txt", "abc"}},
                     nullptr,
                     {"-s"},
                     {4, "ERROR! Error reading file .\\" + device + " !\n"}});
  }
  cases.push_back({"list is the console",
                   {{"vestral.cfg", kSelfExcluding}, {"a.txt", "abc"}},
                   nullptr,
                   {"-l", "CON", "-s"},
                   {3, "ERROR! Error reading listfile .\\CON !\n"}});
  cases.push_back({"configuration is the console",
                   {{"movra32.lst", kFramed}, {"a.txt", "abc"}},
                   nullptr,
                   {"-c", "CON", "-s"},
                   {2, "ERROR! Error reading config file CON!"}});
  cases.push_back({"configuration is NUL",
                   {{"movra32.lst", "+a.txt, 352441c2\r\n"}, {"a.txt", "abc"}},
                   nullptr,
                   {"-c", "NUL", "-s"},
                   {0, ""},
                   {{"movra32.lst", "+a.txt, 352441c2\r\n"}}});
  RunFolderCases(cases);
}

// ---------------------------------------------------------------------------------------------
// A list or configuration file that is there but cannot be read is an error of its phase, never
// taken for an absent one: the list would be replaced by one of the directory alone.

TEST(RealFoldersTest, ListAndConfigurationThatCannotBeReadAreErrors) {
  std::string why;
  if (!CanRunUnprivileged(why)) GTEST_SKIP() << why;
  const std::string list = Framed("; kept\r\n+a.txt, 352441c2\r\n-gone.txt,\r\n");
  const auto closed = [](const std::string& name) {
    return [name](const TempDir& dir) { fs::permissions(dir.PathOf(name), fs::perms::none); };
  };
  WrapperPrefix asNobody(UnprivilegedWrapper());
  RunFolderCases({
      {"list without read permission",
       {{"vestral.cfg", kSelfExcluding}, {"movra32.lst", list}, {"a.txt", "abc"}},
       closed("movra32.lst"),
       {"-s"},
       {3, kListUnreadable}},
      {"configuration without read permission",
       {{"vestral.cfg", "[d]\r\nelsewhere\r\n"}, {"movra32.lst", list}, {"a.txt", "abc"}},
       closed("vestral.cfg"),
       {"-s"},
       {2, kConfigUnreadable}},
  });
}

// ---------------------------------------------------------------------------------------------
// A new file whose record the next run would not read back as itself gets none: the name is
// reported and the refresh fails, the list untouched. An exclusion lets it be.

TEST(RealFoldersTest, NamesTheListCannotHoldAreRefused) {
  const std::string longest(242, 'n');  // "+" name ", " and 8 digits: 253 characters
  const std::string tooLong = longest + "n";
  std::vector<std::string> refused = {"a,b", tooLong};
  if (!TestingWindowsBuild()) {
    // Characters Windows does not allow in names.
    for (const char* name : {"a\rb", "a\nb",
                             "a\x1a"
                             "b",
                             "a>b", "a\\b", "trailing\r"}) {
      refused.push_back(name);
    }
  }
  std::vector<FolderCase> cases;
  for (const std::string& name : refused) {
    cases.push_back(
        {"refused name",
         {{"vestral.cfg", kSelfExcluding}, {"movra32.lst", kFramed}, {"a.txt", "abc"}, {name, "x"}},
         nullptr,
         {"-s"},
         {4, CannotHold(name)}});
  }
  // Refused before it is read or a deletion record of it is dropped.
  cases.push_back({"refused name with a deletion record",
                   {{"vestral.cfg", kSelfExcluding},
                    {"movra32.lst", Framed("+a.txt, 352441c2\r\n-a,b,\r\n")},
                    {"a.txt", "abc"},
                    {"a,b", "x"}},
                   nullptr,
                   {"-s"},
                   {4, CannotHold("a,b")}});
  cases.push_back({"excluded",
                   {{"vestral.cfg", kSelfExcluding + "a,b\r\n" + tooLong + "\r\n"},
                    {"movra32.lst", kFramed},
                    {"a.txt", "abc"},
                    {"a,b", "x"},
                    {tooLong, "x"}},
                   nullptr,
                   {"-s"},
                   {0, ""},
                   {{"movra32.lst", kFramed}}});
  const std::string added = "[MovraUpdateList]\r\n+a.txt, 352441c2\r\n+" + longest +
                            ", 8cdc1683\r\n[MovraUpdateListEnd]\r\n";  // the crc of "x"
  cases.push_back({"the longest name that fits",
                   {{"vestral.cfg", kSelfExcluding},
                    {"movra32.lst", kFramed},
                    {"a.txt", "abc"},
                    {longest, "x"}},
                   nullptr,
                   {"-s"},
                   {1, "WARNING! New file " + longest + " is added to listfile! \n"},
                   {{"movra32.lst", added}}});
  RunFolderCases(cases);
}

// ---------------------------------------------------------------------------------------------
// The list never lists itself, however -l spells a path through the directory to it; a list in
// another folder leaves a file of its name in the directory a file like any other.

TEST(RealFoldersTest, TheListNeverListsItself) {
  const Files listed = {
      {"vestral.cfg", kSelfExcluding}, {"movra32.lst", kFramed}, {"a.txt", "abc"}};
  std::vector<FolderCase> cases;
  for (const std::string spelling : {"./movra32.lst", ".\\movra32.lst", "sub/../MOVRA32.lst"}) {
    Files files = listed;
    files.push_back({"sub/keep", ""});
    cases.push_back({"spelled through the directory",
                     files,
                     nullptr,
                     {"-l", spelling, "-s"},
                     {0, ""},
                     {{"movra32.lst", kFramed}}});
  }
  cases.push_back({"a list elsewhere",
                   {{"vestral.cfg", kSelfExcluding}, {"sub/movra32.lst", ""}, {"movra32.lst", ""}},
                   nullptr,
                   {"-l", "sub/movra32.lst", "-s"},
                   {1, "WARNING! New file movra32.lst is added to listfile! \n"},
                   {{"sub/movra32.lst", "+movra32.lst, 00000000\r\n"}}});
  RunFolderCases(cases);
}

// ---------------------------------------------------------------------------------------------
// Replacing the list never widens who may read it: the new list takes the old one's permission
// bits, also when the old list was a link to a file elsewhere, which stays as it was.

TEST(RealFoldersTest, TheNewListKeepsTheOldListsMode) {
  if (TestingWindowsBuild()) GTEST_SKIP() << "permission bits are a POSIX fixture";
  const auto modeOf = [](const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0u;
  };
  const std::string stale = "+a.txt, 00000000\r\n";
  for (const mode_t mode : {0640, 0600, 0604}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    dir.Write("vestral.cfg", kSelfExcluding);
    dir.Write("a.txt", "abc");
    dir.Write("movra32.lst", stale);
    ASSERT_EQ(chmod(dir.PathOf("movra32.lst").c_str(), mode), 0);
    RunAndCheck(dir.Path(), {"-s"}, dir.PathOf("movra32.lst"), dir.Path(), {0, ""});
    EXPECT_EQ(dir.Read("movra32.lst"), "+a.txt, 352441c2\r\n");
    EXPECT_EQ(modeOf(dir.PathOf("movra32.lst")), mode);
  }
  TempDir outside;
  outside.Write("private.lst", stale);
  ASSERT_EQ(chmod(outside.PathOf("private.lst").c_str(), 0600), 0);
  TempDir dir;
  dir.Write("vestral.cfg", kSelfExcluding);
  dir.Write("a.txt", "abc");
  MakeLink(dir, "movra32.lst", outside.PathOf("private.lst"));
  RunAndCheck(dir.Path(), {"-s"}, dir.PathOf("movra32.lst"), dir.Path(), {0, ""});
  EXPECT_FALSE(fs::is_symlink(dir.PathOf("movra32.lst")));
  EXPECT_EQ(dir.Read("movra32.lst"), "+a.txt, 352441c2\r\n");
  EXPECT_EQ(modeOf(dir.PathOf("movra32.lst")), 0600u);
  EXPECT_EQ(outside.Read("private.lst"), stale);
}

// ---------------------------------------------------------------------------------------------
// A value of [l] or [d] longer than a piece of a line is refused, never cut: the cut value and
// its rest, read as a value of its own, would name another list or directory.

TEST(RealFoldersTest, OverlongListAndDirectoryValuesAreRefused) {
  const std::string cut(255, 'd');
  const auto tooLong = [](char letter) {
    return std::string("ERROR! Value of section [") + letter +
           "] in config file vestral.cfg is too long!\n";
  };
  const std::string name(255, 'L');
  RunFolderCases({
      {"directory and list name",
       {{"vestral.cfg", "[e]\r\nvestral.cfg\r\n[d]\r\n" + cut + "victim\r\n[L]\r\n" + cut + "\r\n" +
                            cut + "x.lst\r\n"},
        {"movra32.lst", kFramed},
        {"a.txt", "abc"},
        {"victim/b.txt", "b"}},
       nullptr,
       {"-s"},
       {2, tooLong('d') + tooLong('l')}},
      // A value that fills its piece with its line end in the next is whole.
      {"list name of 255 characters",
       {{"vestral.cfg", "[e]\r\nvestral.cfg\r\n[l]\r\n" + name + "\r\n"}, {"a.txt", "abc"}},
       nullptr,
       {"-s"},
       {1, "WARNING! Listfile .\\" + name + " is not found!\n" +
               "WARNING! New file a.txt is added to listfile! \n"},
       {{name, "+a.txt, 352441c2\r\n"}}},
  });
}

// ---------------------------------------------------------------------------------------------
// A list as large as a file can be (a sparse one, of NULs) never ends the run without a message:
// room made for its records is only a hint, and memory that runs out fails the reading phase.

TEST(RealFoldersTest, AHugeSparseListFailsWithAMessage) {
  if (TestingWindowsBuild()) GTEST_SKIP() << "sparse files this large are a POSIX fixture";
  if (IsSanitizedBuild()) GTEST_SKIP() << "a sanitized tool cannot start under a memory limit";
  if (!HavePrlimit()) GTEST_SKIP() << "prlimit (util-linux) is not installed";
  if (std::getenv("VESTRAL_E2E_WRAPPER") != nullptr) {
    GTEST_SKIP() << "an address-space limit bounds the emulator as well as the tool";
  }
  // Only a file system in memory holds a file of 2^63 - 1 bytes; the disk's stop far lower.
  char shmTemplate[] = "/dev/shm/vestral-huge-XXXXXX";
  if (mkdtemp(shmTemplate) == nullptr) GTEST_SKIP() << "no /dev/shm to hold a sparse file";
  const std::string dir = std::string(shmTemplate) + "/";
  std::ofstream(dir + "vestral.cfg", std::ios::binary) << kSelfExcluding;
  const int fd = open((dir + "movra32.lst").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  const bool huge = ftruncate(fd, std::numeric_limits<off_t>::max()) == 0;
  close(fd);
  if (huge) {
    WrapperPrefix limit("prlimit --as=" + std::to_string(768 * 1024 * 1024));
    const ToolRun run = RunTool(dir, {"-s"});
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.output, Banner() + kNoMemory);
    ExpectOnlyReasons(run);
    EXPECT_EQ(TempFilesIn(dir), std::vector<std::string>{});
  }
  std::error_code error;
  fs::remove_all(dir, error);
  if (!huge) GTEST_SKIP() << "/dev/shm holds no file of 2^63 - 1 bytes";
}

}  // namespace
}  // namespace vestral::testing
