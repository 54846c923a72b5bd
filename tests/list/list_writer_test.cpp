// list_writer_test.cpp - the list written back through a temporary file.
#include <gtest/gtest.h>

#include "tests/support/updater_fixture.h"

namespace vestral::testing {
namespace {

// Runs WriteListFile in a temporary directory and compares the bytes it leaves there. The records
// come either from a list file read first or straight from Load. Where the directory is listed
// afterwards, the list's own name must be the only entry, which shows that the temporary file is
// gone after success and failure alike.
class ListWriterTest : public UpdaterTest {
 protected:
  // The result leaves the lambda through ok, because Printed itself returns the captured output.
  // Without an out pointer that output is dropped.
  bool Write(std::string* out = nullptr) {
    bool ok = false;
    const std::string printed = Printed([&] { ok = updater.WriteListFile(); });
    if (out != nullptr) *out = printed;
    return ok;
  }
};

TEST_F(ListWriterTest, NormalFormComesBackByteForByte) {
  // This text must already be in the written form, with lower-case CRCs, CR LF and a comma after
  // "-old.exe", or the byte comparison below would fail.
  const std::string normal =
      "[MovraUpdateList]\r\n; base files\r\n[001]\r\n+engine.dll, 0a1b2c3d\r\n"
      "=Readme.TXT,000000ff  note\r\n-old.exe,\r\n-temp/*.tmp,removed\r\n"
      "+bases>daily.vdb,   89abcdef\r\n[MovraUpdateListEnd]\r\n";
  dir.Write("movra32.lst", normal);
  bool read = false;
  Printed([&] { read = updater.ReadListFile(); });
  ASSERT_TRUE(read);
  EXPECT_TRUE(Write());
  EXPECT_EQ(dir.Read("movra32.lst"), normal);
  EXPECT_EQ(dir.List(), std::vector<std::string>{"movra32.lst"});  // no temporary file left
}

TEST_F(ListWriterTest, OtherFormsAreNormalised) {
  // Bare LF ends, upper-case digits, a deletion without its comma and an empty line are all mixed
  // here. The empty line must survive as a bare CR LF.
  dir.Write("movra32.lst", "+a,0A1B2C3D\n-b\n\n=c,   ffffffff x\r\n");
  bool read = false;
  Printed([&] { read = updater.ReadListFile(); });
  ASSERT_TRUE(read);
  EXPECT_TRUE(Write());
  EXPECT_EQ(dir.Read("movra32.lst"), "+a,0a1b2c3d\r\n-b,\r\n\r\n=c,   ffffffff x\r\n");
}

TEST_F(ListWriterTest, NoListBeforeGivesANewOne) {
  Load({"+new.txt, 00000000"});
  EXPECT_TRUE(Write());
  EXPECT_EQ(dir.Read("movra32.lst"), "+new.txt, 00000000\r\n");
  EXPECT_EQ(dir.List(), std::vector<std::string>{"movra32.lst"});
}

TEST_F(ListWriterTest, ListNameTakenByADirectoryFailsAndLeavesNoTemporaryFile) {
  dir.MakeDirectory("movra32.lst");
  // The file inside shows afterwards that the failed write left the directory's contents alone.
  dir.Write("movra32.lst/keep", "x");
  Load({"+a, 00000000"});
  std::string out;
  EXPECT_FALSE(Write(&out));
  EXPECT_EQ(out, "ERROR! Can't create or update listfile movra32.lst ! \n");
  EXPECT_EQ(dir.List(), std::vector<std::string>{"movra32.lst"});
  EXPECT_EQ(dir.Read("movra32.lst/keep"), "x");
}

TEST_F(ListWriterTest, NoTemporaryFileInAMissingDirectory) {
  // Nothing creates this subdirectory, so the failure comes before there is any temporary file.
  // The message is the same as when the list's name is taken.
  CopyText(updater.directory, (dir.Path() + "missing/").c_str());
  updater.HoldFolder();
  Load({"+a, 00000000"});
  std::string out;
  EXPECT_FALSE(Write(&out));
  EXPECT_EQ(out, "ERROR! Can't create or update listfile movra32.lst ! \n");
}

}  // namespace
}  // namespace vestral::testing
