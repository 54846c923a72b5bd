// e2e_test.cpp - the tool end to end: files in, exit code, exact output and files out.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/e2e_harness.h"

namespace vestral::testing {
namespace {

// Runs the tool over small directories made for the purpose and compares its exit code, its exact
// printed text and the files it leaves behind. Cases that can be told as plain data stand in one
// table, each entry giving a label, the files to create, the arguments, the exit code, the output
// and the files expected afterwards, and one parameterised test passes each entry to RunCase. Two
// tests stand apart because the table cannot express them: a second run over the result of the
// first, and a link that leads nowhere. The message and list constants are shared by the table and
// these tests. They have to be defined above the table, which is built from them at start-up in
// order of definition.
const std::string kNoConfig = "WARNING! Config file vestral.cfg is not found!\n";
// The output shows the default directory as a dot and one backslash, on POSIX too. It therefore
// fits only runs with the default directory and list name; cases with another directory, an empty
// one or another list name spell out their own warning.
const std::string kNoList = "WARNING! Listfile .\\movra32.lst is not found!\n";
// A configuration that leaves itself out of the list.
const std::string kSelfExcluding = "[e]\r\nvestral.cfg\r\n";

// The checksum is that of "abc", so a case that also writes a.txt with these three bytes has a
// list with nothing to change, which must come back byte for byte.
const std::string kFramed =
    "[MovraUpdateList]\r\n"
    "+a.txt, 352441c2\r\n"
    "[MovraUpdateListEnd]\r\n";

// The three mark bytes stand before the semicolon of the second line, so that line does not begin
// with a comment sign. The text right after \xBF must not begin with a hexadecimal digit, because
// the compiler would take it into the escape; the semicolon ends it.
const std::string kMarkedComment =
    "[MovraUpdateList]\r\n\xEF\xBB\xBF; note\r\n+a.txt, 352441c2\r\n[MovraUpdateListEnd]\r\n";

// A list of thousands of good lines between `before` and `after`, with the files they name (where
// `filesThere`) but one, which is gone, and one whose checksum has changed: the listed files are
// being read when a line near the end decides the run.
Files ThousandsListed(const std::string& before, const std::string& after, bool filesThere = true) {
  // Without the exclusion the configuration itself would count as a new file and add a warning to
  // the expected output. This function runs while kCases is being initialised, so kSelfExcluding
  // has to stay defined above that table.
  Files files{{"vestral.cfg", kSelfExcluding}};
  std::string list = before;
  // Changing this count moves the line number written out in the case for the late invalid line.
  for (int i = 0; i < 3000; ++i) {
    // Starting at 10000 gives every name the same length, from f10000.txt to f12999.txt, with no
    // duplicates that would bring errors of their own.
    const std::string name = "f" + std::to_string(10000 + i) + ".txt";
    // Entry 1500, f11500.txt, carries a checksum that does not match its contents. A run that got
    // as far as reporting results would name it as changed, and the exact comparison of the output
    // would fail.
    list += "+" + name + (i == 1500 ? ", 00000000\r\n" : ", 352441c2\r\n");
    // Entry 2000, f12000.txt, is listed but never created, so a run that reported on it would add
    // an error that no case expects. With `filesThere` false none of the files exist, and a single
    // line wrongly kept after the footer would show as a missing file.
    if (filesThere && i != 2000) files.push_back({name, "abc"});
  }
  // The line that decides the run comes last, in `after`. For the late header that is the header
  // itself, while `before` holds the footer it should not follow.
  files.push_back({"movra32.lst", list + after});
  return files;
}

// The crc of "abc" is 352441c2, of "" 00000000, of "hello\n" 363a3020, of "new" 6be34445.
const E2eCase kCases[] = {
    {"NoListNoConfigEmptyDirectory", {}, {}, 1, kNoConfig + kNoList, {{"movra32.lst", ""}}},
    {"NewListForWholeDirectory",
     {{"a.txt", "abc"}, {"B.dat", ""}, {"sub/", ""}, {"sub/inner.txt", "x"}},
     {},
     1,
     kNoConfig + kNoList + "WARNING! New file a.txt is added to listfile! \n" +
         "WARNING! New file B.dat is added to listfile! \n",
     {{"movra32.lst", "+a.txt, 352441c2\r\n+B.dat, 00000000\r\n"}}},
    {"UnchangedFramedListIsQuiet",
     {{"vestral.cfg", kSelfExcluding}, {"movra32.lst", kFramed}, {"a.txt", "abc"}},
     {"-s"},
     0,
     "",
     {{"movra32.lst", kFramed}}},
    // Notepad's "UTF-8 with BOM" marks the list's start: the same list, written back unmarked.
    {"ByteOrderMarkIsPassedOver",
     {{"vestral.cfg", kSelfExcluding}, {"movra32.lst", "\xEF\xBB\xBF" + kFramed}, {"a.txt", "abc"}},
     {"-s"},
     0,
     "",
     {{"movra32.lst", kFramed}}},
    // Only at the very start: elsewhere those bytes are a line's own.
    {"ByteOrderMarkOnALaterLineIsKept",
     {{"vestral.cfg", kSelfExcluding}, {"movra32.lst", kMarkedComment}, {"a.txt", "abc"}},
     {"-s"},
     0,
     "",
     {{"movra32.lst", kMarkedComment}}},
    {"InfoMessagesForChangedAndUnchanged",
     {{"vestral.cfg", kSelfExcluding},
      {"movra32.lst", "+a.txt, 352441c2\r\n=b.txt,00000000 keep\r\n"},
      {"a.txt", "abc"},
      {"b.txt", "hello\n"}},
     {},
     0,
     "INFO: CRC is not changed for file a.txt \nINFO: CRC is changed for file b.txt \n",
     {{"movra32.lst", "+a.txt, 352441c2\r\n=b.txt,363a3020 keep\r\n"}}},
    {"ElevenLineExample",
     {{"vestral.cfg", kSelfExcluding},
      {"movra32.lst",
       "[MovraUpdateList]\r\n; base files\r\n[001]\r\n+engine.dll, 0a1b2c3d\r\n"
       "=Readme.TXT,000000FF  note\r\n-old.exe\r\n-temp/*.tmp,removed\r\n"
       "+bases>daily.vdb,   89ABCDEF\r\n[002]\r\n+engine.dll,0A1B2C3D\r\n"
       "[MovraUpdateListEnd]\r\n"},
      {"engine.dll", "abc"},
      {"readme.txt", ""},
      {"daily.vdb", "hello\n"}},
     {"-se"},
     0,
     "INFO: CRC is changed for file engine.dll \nINFO: CRC is changed for file Readme.TXT \n"
     "INFO: CRC is changed for file daily.vdb \nINFO: CRC is changed for file engine.dll \n",
     {{"movra32.lst",
       "[MovraUpdateList]\r\n; base files\r\n[001]\r\n+engine.dll, 352441c2\r\n"
       "=Readme.TXT,00000000  note\r\n-old.exe,\r\n-temp/*.tmp,removed\r\n"
       "+bases>daily.vdb,   363a3020\r\n[002]\r\n+engine.dll,352441c2\r\n"
       "[MovraUpdateListEnd]\r\n"}}},
    {"MalformedLinesAreAllReported",
     {{"vestral.cfg", kSelfExcluding},
      {"movra32.lst",
       "+nocomma 0a1b2c3d\r\n+a.txt,1234567\r\n+a.txt, 352441c2\r\n+A.TXT,zz\r\n[001]\r\n"
       "+a.txt,\t352441c2\r\n-a.txt\r\n-\r\n"},
      {"a.txt", "abc"}},
     {},
     3,
     "ERROR! Invalid filename: line number = 1, listfile = .\\movra32.lst !\n"
     "ERROR! Invalid CRC: line number = 2, listfile = .\\movra32.lst !\n"
     "ERROR! Multiple definitions of file A.TXT : section = [000], line number = 4, "
     "listfile = .\\movra32.lst !\n"
     "ERROR! Invalid CRC: line number = 6, listfile = .\\movra32.lst !\n"
     "ERROR! Multiple definitions of file  : section = [001], line number = 8, "
     "listfile = .\\movra32.lst !\n",
     {}},
    // A list that fails late has cost some reads and nothing else: its own messages only.
    {"LateInvalidLineAfterThousandsOfGood",
     ThousandsListed("[MovraUpdateList]\r\n", "+late.txt,zz\r\n[MovraUpdateListEnd]\r\n"),
     {},
     3,
     "ERROR! Invalid CRC: line number = 3002, listfile = .\\movra32.lst !\n",
     {}},
    {"LateHeaderAfterThousandsOfGood",
     ThousandsListed("[MovraUpdateListEnd]\r\n", "[MovraUpdateList]\r\n"),
     {},
     3,
     "ERROR! File header is located after file footer!\n",
     {}},
    // Thousands of lines dropped after the footer while their names are looked for: nothing of
    // them shows but the warning.
    {"ThousandsOfLinesAfterTheFooterAreDropped",
     ThousandsListed("[MovraUpdateList]\r\n[MovraUpdateListEnd]\r\n", "", false),
     {"-s"},
     1,
     "WARNING! Lines after footer are detected!\n",
     {{"movra32.lst", "[MovraUpdateList]\r\n[MovraUpdateListEnd]\r\n"}}},
    {"MissingListedFileFailsAndKeepsList",
     {{"vestral.cfg", kSelfExcluding},
      {"movra32.lst", "[MovraUpdateList]\r\n+gone.txt, 00000000\r\n[MovraUpdateListEnd]\r\n"},
      {"new.txt", "new"}},
     {},
     4,
     "ERROR! File gone.txt is not found in .\\ !\n"
     "WARNING! New file new.txt is added to listfile! \n",
     {}},
    {"MissingDirectory",
     {{"vestral.cfg", "[d]\r\nnowhere\r\n"}},
     {},
     4,
     "WARNING! Listfile nowhere\\movra32.lst is not found!\n"
     "ERROR! Can't process nowhere\\ directory! \n",
     {}},
    {"ComeBackDropsDeletionRecord",
     {{"vestral.cfg", kSelfExcluding},
      {"movra32.lst",
       "[MovraUpdateList]\r\n[003]\r\n-back.txt,gone\r\n-sub/"
       "back2.txt\r\n[MovraUpdateListEnd]\r\n"},
      {"back.txt", "new"},
      {"back2.txt", ""}},
     {},
     1,
     "WARNING! Line '-back.txt' is deleted from listfile!\n"
     "WARNING! New file back.txt is added to listfile! \n"
     "WARNING! New file back2.txt is added to listfile! \n",
     {{"movra32.lst",
       "[MovraUpdateList]\r\n[003]\r\n-sub/back2.txt,\r\n+back.txt, 6be34445\r\n"
       "+back2.txt, 00000000\r\n[MovraUpdateListEnd]\r\n"}}},
    {"FrameFromFirstHeaderToLastFooter",
     {{"vestral.cfg", kSelfExcluding},
      {"movra32.lst",
       "[MovraUpdateListEnd]\r\nA\r\n[MovraUpdateList]\r\nB\r\n[MovraUpdateListEnd]\r\n"}},
     {},
     1,
     "WARNING! Lines before header are detected!\n",
     {{"movra32.lst", "[MovraUpdateList]\r\nB\r\n[MovraUpdateListEnd]\r\n"}}},
    {"HeaderAfterFooterFails",
     {{"vestral.cfg", kSelfExcluding},
      {"movra32.lst", "[MovraUpdateListEnd]\r\nA\r\n[MovraUpdateList]\r\n"}},
     {},
     3,
     "ERROR! File header is located after file footer!\n",
     {}},
    {"HeaderWithTrailingCharactersCounts",
     {{"vestral.cfg", kSelfExcluding},
      {"movra32.lst", "[MovraUpdateList] v2\r\n+a.txt, 352441c2\r\n"},
      {"a.txt", "abc"}},
     {"-s"},
     1,
     "WARNING! Listfile footer is added!\n",
     {{"movra32.lst", "[MovraUpdateList] v2\r\n+a.txt, 352441c2\r\n[MovraUpdateListEnd]\r\n"}}},
    {"LowerCaseHeaderIsAnOrdinaryLine",
     {{"vestral.cfg", kSelfExcluding},
      {"movra32.lst", "[movraupdatelist]\r\n+a.txt, 352441c2\r\n"},
      {"a.txt", "abc"}},
     {"-s"},
     0,
     "",
     {{"movra32.lst", "[movraupdatelist]\r\n+a.txt, 352441c2\r\n"}}},
    {"ConfigNamedDashLAndListFromThirdArgument",
     {{"-l", "[e]\r\n-l\r\n"}, {"a.txt", "abc"}},
     {"-c", "-l", "third"},
     1,
     "WARNING! Listfile .\\third is not found!\n"
     "WARNING! New file a.txt is added to listfile! \n",
     {{"third", "+a.txt, 352441c2\r\n"}},
     "third"},
    {"FirstQuietOptionCounts",
     {{"vestral.cfg", kSelfExcluding},
      {"movra32.lst", "+same.txt, 352441c2\r\n+changed.txt, 00000000\r\n"},
      {"same.txt", "abc"},
      {"changed.txt", "abc"}},
     {"-sn", "-s"},
     0,
     "INFO: CRC is not changed for file same.txt \n",
     {{"movra32.lst", "+same.txt, 352441c2\r\n+changed.txt, 352441c2\r\n"}}},
    {"EmptyDirectoryMeansBareNames",
     {{"vestral.cfg", kSelfExcluding}, {"a.txt", "abc"}},
     {"-d", ""},
     1,
     "WARNING! Listfile movra32.lst is not found!\n"
     "WARNING! New file a.txt is added to listfile! \n",
     {{"movra32.lst", "+a.txt, 352441c2\r\n"}}},
    {"DirectoryFromConfigGetsSeparator",
     {{"vestral.cfg", "[d]\r\ndata\r\n"}, {"data/a.txt", "abc"}},
     {},
     1,
     "WARNING! Listfile data\\movra32.lst is not found!\n"
     "WARNING! New file a.txt is added to listfile! \n",
     {{"data/movra32.lst", "+a.txt, 352441c2\r\n"}},
     "data/movra32.lst"},
    {"ConfigValuesAsTheyStand",
     {{"vestral.cfg", "[e]\r\nvestral.cfg\r\n[x]\r\nskip.txt\r\n ;indented\r\n" +
                          std::string(255, 'a') + std::string(45, 'b') + "\r\n"},
      {"skip.txt", ""},
      {" ;indented", ""},
      {std::string(45, 'b'), ""},
      {"a.txt", "abc"}},
     {},
     1,
     "WARNING! Listfile .\\movra32.lst is not found!\n"
     "WARNING! New file a.txt is added to listfile! \n",
     {{"movra32.lst", "+a.txt, 352441c2\r\n"}}},
    {"CtrlZValueIsEmpty",
     {{"vestral.cfg",
       "[d]\r\n\x1a"
       "cut here\r\n[e]\r\nvestral.cfg\r\n"},
      {"a.txt", "abc"}},
     {},
     1,
     "WARNING! Listfile movra32.lst is not found!\n"
     "WARNING! New file a.txt is added to listfile! \n",
     {{"movra32.lst", "+a.txt, 352441c2\r\n"}}},
    {"WildcardDeletionMatchingThreeListedFiles",
     {{"vestral.cfg", kSelfExcluding},
      {"movra32.lst",
       "[MovraUpdateList]\r\n[007]\r\n-*.tmp\r\n+a.tmp, 00000000\r\n+B.tmp, 00000000\r\n"
       "+c.TMP, 00000000\r\n+d.txt, 00000000\r\n[MovraUpdateListEnd]\r\n"},
      {"a.tmp", ""},
      {"b.tmp", ""},
      {"C.tmp", ""},
      {"d.txt", ""}},
     {"-s"},
     1,
     "WARNING! Section 007 contains deleting record for file a.tmp!\n"
     "WARNING! Section 007 contains deleting record for file B.tmp!\n"
     "WARNING! Section 007 contains deleting record for file c.TMP!\n",
     {{"movra32.lst",
       "[MovraUpdateList]\r\n[007]\r\n-*.tmp,\r\n+a.tmp, 00000000\r\n+B.tmp, 00000000\r\n"
       "+c.TMP, 00000000\r\n+d.txt, 00000000\r\n[MovraUpdateListEnd]\r\n"}}},
    {"TooLongValueFailsSettings",
     {{"a.txt", "abc"}},
     {"-c", std::string(261, 'c')},
     2,
     "ERROR! Value of option -c is too long!\n",
     {}},
    {"UnreadableConfigFailsSettings",
     {{"movra32.lst", "+a.txt, 00000000\r\n"}},
     {"-c", "/proc/self/mem"},
     2,
     "ERROR! Error reading config file /proc/self/mem!",
     {},
     "movra32.lst",
     Platforms::kPosixOnly},
    {"ListNameTakenByADirectory",
     {{"vestral.cfg", kSelfExcluding}, {"movra32.lst/", ""}, {"a.txt", "abc"}},
     {},
     5,
     "WARNING! Listfile .\\movra32.lst is not found!\n"
     "WARNING! New file a.txt is added to listfile! \n"
     "ERROR! Can't create or update listfile movra32.lst ! \n",
     {}},
};

// A list made from nothing is complete: the next run finds nothing to change or warn about.
TEST(E2eRunsTest, SecondRunChangesNothing) {
  TempDir dir;
  dir.Write("vestral.cfg", kSelfExcluding);
  // The configuration exists, so the missing list is the only complaint ahead of the new files.
  std::string expected = kNoList;
  std::string list;
  for (int i = 0; i < 200; ++i) {
    const std::string name = "file" + std::to_string(1000 + i) + ".bin";
    // Sizes run from 0 bytes for the first file to 199 * 37 = 7363 for the last, so an empty file
    // is covered too.
    dir.Write(name, std::string(static_cast<std::size_t>(i * 37), static_cast<char>(i)));
  }
  // The names are taken before the run, while the list does not exist yet and cannot turn up among
  // them. Their order matters as well: the output is compared as one string, so the tool has to
  // report the files in the order List gives them.
  for (const std::string& name : dir.List()) {
    if (name == "vestral.cfg") continue;
    // The blank before the line feed is part of the message.
    expected += "WARNING! New file " + name + " is added to listfile! \n";
  }
  const ToolRun first = RunTool(dir.Path(), {});
  // Warnings without any error give 1, not 0.
  EXPECT_EQ(first.exitCode, 1);
  EXPECT_EQ(first.output, Banner() + expected);
  list = dir.Read("movra32.lst");
  // One line for each file and nothing more: a list made from nothing gets no header or footer,
  // which would make 202 lines, and the configuration is left out.
  EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 200);

  // Without -s the run would print an INFO line for each of the 200 unchanged files. Warnings are
  // still printed under -s, so a bare banner below shows that there were none.
  const ToolRun second = RunTool(dir.Path(), {"-s"});
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_EQ(second.output, Banner());
  ExpectOnlyReasons(second);
  // This also shows that the list does not take itself for a new file, which would add a line to
  // it.
  EXPECT_EQ(dir.Read("movra32.lst"), list);
}

// A file that the enumeration shows but that cannot be opened: a link to nowhere.
TEST(E2eRunsTest, DanglingLinkCannotBeRead) {
  // The skip leaves the test at once, so it has to come before the link is made.
  if (TestingWindowsBuild()) GTEST_SKIP() << "symbolic links are a POSIX fixture";
  TempDir dir;
  dir.Write("vestral.cfg", kSelfExcluding);
  // A readable file beside the link shows that the run goes on and still reports the others.
  dir.Write("a.txt", "abc");
  // The target is relative to the link's own directory, where nothing has that name, so the entry
  // is listed but opening it fails.
  std::filesystem::create_symlink("nowhere", dir.PathOf("dangling"));
  const ToolRun run = RunTool(dir.Path(), {});
  // The read error decides the code, although the warnings alone would give 1.
  EXPECT_EQ(run.exitCode, 4);
  EXPECT_EQ(run.output, Banner() + kNoList +
                            "WARNING! New file a.txt is added to listfile! \n"
                            "ERROR! Error reading file .\\dangling !\n");
  // There was no list before the run, and a failed run must not leave one that names only a.txt.
  EXPECT_FALSE(dir.Exists("movra32.lst"));
}

// The fixture holds no state; it exists to give the test body its E2eCase through GetParam.
class E2eTest : public ::testing::TestWithParam<E2eCase> {};

// One body serves the whole table, so whatever sets a case apart has to be in its entry.
TEST_P(E2eTest, Run) { RunCase(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, E2eTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<E2eCase>& param) {
                           // The label becomes the end of the test's name, as in
                           // Cases/E2eTest.Run/MissingDirectory. GoogleTest accepts only letters,
                           // digits and underscores there and refuses duplicates, so a new case
                           // needs a label of its own in that form.
                           return param.param.label;
                         });

}  // namespace
}  // namespace vestral::testing
