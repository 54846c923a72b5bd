// temp_file_test.cpp - the contract of the new list's file: made empty beside the list, written
// through its own handle, put in the list's place whole, with the old list's access.
#include "platform/temp_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/by_path.h"
#include "tests/support/sandbox.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vestral::platform {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// The identity of the file at `path` as the reader takes it; not known when there is none.
FileIdentity IdentityAt(const std::string& path) {
  FileIdentity identity;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    identity = IdentityOf(file);
    std::fclose(file);
  }
  return identity;
}

// Replaces the list `name` of `dir` with an empty file that has taken the access of the list it
// replaces.
void ReplaceKeepingAccess(const TempDir& dir, const std::string& name) {
  const std::string list = dir.PathOf(name);
  std::FILE* old = std::fopen(list.c_str(), "rb");
  ASSERT_NE(old, nullptr);
  const FileAccess access = AccessOf(old);
  std::fclose(old);
  TempFile temp;
  ASSERT_TRUE(test::CreateIn(temp, dir.Path().c_str()));
  ASSERT_TRUE(temp.TakeAccess(access));
  ASSERT_TRUE(temp.Finish());
  ASSERT_TRUE(temp.Replace(name.c_str(), IdentityAt(list)));
}

// A finished file of `content` made in `dir`.
void MakeFinished(TempFile& temp, const TempDir& dir, const std::string& content) {
  ASSERT_TRUE(test::CreateIn(temp, dir.Path().c_str()));
  std::fputs(content.c_str(), temp.Stream());
  ASSERT_TRUE(temp.Finish());
}

TEST(TempFileTest, CreateMakesAnEmptyFileUnderTheToolsOwnNameInTheDirectory) {
  TempDir dir;
  TempFile first;
  TempFile second;
  ASSERT_TRUE(test::CreateIn(first, dir.Path().c_str()));
  ASSERT_TRUE(test::CreateIn(second, dir.Path().c_str()));
  for (const std::string path : {first.Path(), second.Path()}) {
    SCOPED_TRACE(path);
    ASSERT_EQ(path.compare(0, dir.Path().size(), dir.Path()), 0);
    const std::string name = path.substr(dir.Path().size());
    EXPECT_TRUE(IsTempFileName(name.c_str()));
    EXPECT_EQ(name.size(), kTempNameLength);
  }
  EXPECT_NE(std::string(first.Path()), second.Path());
  EXPECT_EQ(std::ftell(first.Stream()), 0);
  // Binary: no second CR; kept after the object is gone, under the name it told.
  std::fputs("line\r\n", first.Stream());
  EXPECT_TRUE(first.Finish());
  first.Keep();
  const std::string kept = first.Path();
  EXPECT_EQ(dir.Read(kept.substr(dir.Path().size())), "line\r\n");
  EXPECT_TRUE(second.Finish());
  EXPECT_TRUE(second.Remove());
  EXPECT_EQ(dir.List().size(), 1u);
}

TEST(TempFileTest, TheToolsOwnNamesAreKnownWithLettersFolded) {
  struct NameCase {
    const char* name;
    bool ours;
  };
  constexpr NameCase kNames[] = {
      {"tmpvestral-1A2B3C4D.tmp", true},
      {"TMPVESTRAL-1a2b3c4d.TMP", true},
      {"tmpvestral-00000000.tmp", true},
      {"tmpvestral-1A2B3C4.tmp", false},
      {"tmpvestral-1A2B3C4D5.tmp", false},
      {"tmpvestral-1A2B3C4G.tmp", false},
      {"tmpvestral-1A2B3C4D.tmpx", false},
      {"tmp3A20448E.tmp", false},
      {"tmp57fa.tmp", false},
      {"xtmpvestral-1A2B3C4D.tmp", false},
      {"tmpvestral_1A2B3C4D.tmp", false},
      {"", false},
  };
  for (const NameCase& c : kNames) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsTempFileName(c.name), c.ours);
  }
  char made[kTempNameLength + 1];
  TempNameOf(0x1A2B3C4Dul, made);
  EXPECT_STREQ(made, "tmpvestral-1A2B3C4D.tmp");
}

// A file under the tool's name that no live process holds is what a killed run left: the next
// file made there removes it. A live one (held by a TempFile of this process) stays, as does
// anything else.
TEST(TempFileTest, CreateRemovesLeftoversButNoLiveTemporaryFile) {
  TempDir dir;
  dir.Write("tmpvestral-0BADF00D.tmp", "left by a killed run");
  dir.Write("TMPVESTRAL-0badf00e.TMP", "left by a killed run on Windows");
  dir.Write("tmp3A20448E.tmp", "another program's");
  dir.MakeDirectory("tmpvestral-0BADF00F.tmp");
  std::vector<std::string> kept = {"tmp3A20448E.tmp", "tmpvestral-0BADF00F.tmp"};
#ifndef _WIN32
  // Under the tool's name but no file of its own: a link to another's file, and a FIFO.
  TempDir elsewhere;
  elsewhere.Write("victim", "another program's");
  fs::create_symlink(elsewhere.PathOf("victim"), dir.PathOf("tmpvestral-0BADF010.tmp"));
  ASSERT_EQ(mkfifo(dir.PathOf("tmpvestral-0BADF011.tmp").c_str(), 0600), 0);
  kept.insert(kept.end(), {"tmpvestral-0BADF010.tmp", "tmpvestral-0BADF011.tmp"});
#endif
  TempFile live;
  ASSERT_TRUE(test::CreateIn(live, dir.Path().c_str()));
  live.Keep();  // named, and still held by this process
  const std::string liveName = std::string(live.Path()).substr(dir.Path().size());
  TempFile next;
  ASSERT_TRUE(test::CreateIn(next, dir.Path().c_str()));
  ASSERT_TRUE(next.Finish());
  EXPECT_TRUE(next.Remove());
  kept.push_back(liveName);
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(dir.List(), kept);
#ifndef _WIN32
  EXPECT_EQ(elsewhere.Read("victim"), "another program's");
#endif
}

TEST(TempFileTest, CreateFailsCleanlyWhenThePathWouldNotFit) {
  TempDir dir;
  const std::string longDirectory =
      dir.Path() + std::string(kPathSize - dir.Path().size() - 8, 'd');
  TempFile tooLong;
  EXPECT_FALSE(test::CreateIn(tooLong, (longDirectory + "/").c_str()));
  EXPECT_STREQ(tooLong.Path(), "");
  TempFile missing;
  EXPECT_FALSE(test::CreateIn(missing, dir.PathOf("missing/").c_str()));
  EXPECT_TRUE(dir.List().empty());
}

TEST(TempFileTest, ReplacePutsTheNewFileInTheOldOnesPlace) {
  TempDir dir;
  dir.Write("list.lst", "old");
  {
    TempFile temp;
    MakeFinished(temp, dir, "new");
    EXPECT_TRUE(temp.Replace("list.lst", IdentityAt(dir.PathOf("list.lst"))));
  }
  EXPECT_EQ(dir.List(), std::vector<std::string>{"list.lst"});
  EXPECT_EQ(dir.Read("list.lst"), "new");

  // Told "movra32.lst" where "MOVRA32.LST" stands, Windows replaces that file; POSIX takes the
  // name as spelled, and the writer tells it the name that was read.
  dir.Write("MOVRA32.LST", "old");
  {
    TempFile temp;
    MakeFinished(temp, dir, "newer");
    EXPECT_TRUE(temp.Replace("movra32.lst", IdentityAt(dir.PathOf("movra32.lst"))));
  }
#ifdef _WIN32
  EXPECT_EQ(dir.List().size(), 2u);
#else
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"MOVRA32.LST", "list.lst", "movra32.lst"}));
  EXPECT_EQ(dir.Read("MOVRA32.LST"), "old");
  EXPECT_EQ(dir.Read("movra32.lst"), "newer");
  std::filesystem::remove(dir.PathOf("movra32.lst"));
#endif

  // No old list, and a list in a folder of the directory.
  dir.MakeDirectory("sub");
  for (const std::string target : {"absent.lst", "sub/inner.lst"}) {
    TempFile temp;
    MakeFinished(temp, dir, "first");
    EXPECT_TRUE(temp.Replace(target.c_str(), IdentityAt(dir.PathOf(target)))) << target;
    EXPECT_EQ(dir.Read(target), "first");
  }
  EXPECT_EQ(dir.List().size(), 4u);
}

TEST(TempFileTest, ReplaceRefusesAListSavedUnderTheNameSinceItWasRead) {
  TempDir dir;
  dir.Write("list.lst", "read");
  const FileIdentity read = IdentityAt(dir.PathOf("list.lst"));
  dir.Write("saved.lst", "saved by another program");
  fs::rename(dir.PathOf("saved.lst"), dir.PathOf("list.lst"));
  TempFile temp;
  MakeFinished(temp, dir, "new");
  EXPECT_FALSE(temp.Replace("list.lst", read));
  // None was read, and one has appeared since.
  EXPECT_FALSE(temp.Replace("list.lst", FileIdentity{}));
  EXPECT_EQ(dir.Read("list.lst"), "saved by another program");
  EXPECT_TRUE(temp.Remove());
  EXPECT_EQ(dir.List(), std::vector<std::string>{"list.lst"});
}

TEST(TempFileTest, ReplaceRefusesAReadOnlyTarget) {
  TempDir dir;
  dir.Write("list.lst", "old");
  fs::permissions(dir.PathOf("list.lst"),
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  TempFile temp;
  MakeFinished(temp, dir, "new");
  EXPECT_FALSE(temp.Replace("list.lst", IdentityAt(dir.PathOf("list.lst"))));
#ifdef _WIN32
  EXPECT_FALSE(temp.Replace("LIST.lst",
                            IdentityAt(dir.PathOf("LIST.lst"))));  // the same file there
#endif
  EXPECT_EQ(dir.Read("list.lst"), "old");
  EXPECT_TRUE(temp.Remove());
  EXPECT_EQ(dir.List(), std::vector<std::string>{"list.lst"});
  fs::permissions(dir.PathOf("list.lst"), fs::perms::owner_write, fs::perm_options::add);
}

#ifndef _WIN32
TEST(TempFileTest, ANewFileGetsTheModeOfANewFileAndAReplacementTheOldListsMode) {
  TempDir dir;
  for (const mode_t mask : {022, 027, 0}) {
    SCOPED_TRACE(mask);
    const mode_t previous = umask(mask);
    TempFile temp;
    const bool made = test::CreateIn(temp, dir.Path().c_str());
    umask(previous);
    ASSERT_TRUE(made);
    // Its owner's alone until it is given its access: a failure there leaves it narrower.
    struct stat status;
    ASSERT_EQ(fstat(fileno(temp.Stream()), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    const mode_t current = umask(mask);
    EXPECT_TRUE(temp.TakeAccess(FileAccess{}));
    umask(current);
    ASSERT_EQ(fstat(fileno(temp.Stream()), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0666u & ~mask);
    temp.Remove();
  }
  for (const mode_t mode : {0640, 0600, 0664}) {
    SCOPED_TRACE(mode);
    dir.Write("list.lst", "old");
    ASSERT_EQ(chmod(dir.PathOf("list.lst").c_str(), mode), 0);
    ASSERT_NO_FATAL_FAILURE(ReplaceKeepingAccess(dir, "list.lst"));
    struct stat status;
    ASSERT_EQ(stat(dir.PathOf("list.lst").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, mode);
  }
}

TEST(TempFileTest, WhatIsPutInTheFilesPlaceIsNeitherWrittenNorMadeTheList) {
  TempDir dir;
  dir.Write("victim", "mine");
  dir.Write("list.lst", "old");
  TempFile temp;
  ASSERT_TRUE(test::CreateIn(temp, dir.Path().c_str()));
  // A named file is swapped for a link; an unnamed one (O_TMPFILE) finds the link under the name
  // it was to get, and takes another.
  const bool named = unlink(temp.Path()) == 0;
  ASSERT_EQ(symlink(dir.PathOf("victim").c_str(), temp.Path()), 0);
  std::fputs("new", temp.Stream());
  ASSERT_TRUE(temp.Finish());
  EXPECT_EQ(temp.Replace("list.lst", IdentityAt(dir.PathOf("list.lst"))), !named);
  EXPECT_EQ(dir.Read("victim"), "mine");
  EXPECT_EQ(dir.Read("list.lst"), named ? "old" : "new");
  EXPECT_FALSE(fs::is_symlink(dir.PathOf("list.lst")));
}
#endif

#ifdef _WIN32
TEST(TempFileTest, AReplacementKeepsTheOldListsHiddenAndSystemAttributes) {
  TempDir dir;
  dir.Write("list.lst", "old");
  const std::string list = dir.PathOf("list.lst");
  constexpr DWORD kCarried = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  ASSERT_NE(SetFileAttributesA(list.c_str(), kCarried), 0);
  ASSERT_NO_FATAL_FAILURE(ReplaceKeepingAccess(dir, "list.lst"));
  EXPECT_EQ(GetFileAttributesA(list.c_str()) & kCarried, kCarried);
  EXPECT_EQ(dir.Read("list.lst"), "");
}
#endif

}  // namespace
}  // namespace vestral::platform
