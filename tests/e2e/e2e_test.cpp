// e2e_test.cpp - the tool end to end: files in, exit code, exact output and files out.
#include <gtest/gtest.h>

#include "tests/e2e/e2e_harness.h"

namespace vestral::testing {
namespace {

const std::string kNoConfig = "WARNING! Config file vestral.cfg is not found!\n";
const std::string kNoList = "WARNING! Listfile .\\movra32.lst is not found!\n";
// A configuration that leaves itself out of the list.
const std::string kSelfExcluding = "[e]\r\nvestral.cfg\r\n";

const std::string kFramed =
    "[MovraUpdateList]\r\n"
    "+a.txt, 352441c2\r\n"
    "[MovraUpdateListEnd]\r\n";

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
};

class E2eTest : public ::testing::TestWithParam<E2eCase> {};

TEST_P(E2eTest, Run) { RunCase(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, E2eTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<E2eCase>& param) {
                           return param.param.label;
                         });

}  // namespace
}  // namespace vestral::testing
