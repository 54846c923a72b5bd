// header_footer_test.cpp - framing the list by its first header and its last footer.
#include <gtest/gtest.h>

#include "tests/support/updater_fixture.h"

namespace vestral::testing {
namespace {

// The closing bracket tells the two markers apart: a line counts as a marker by how it begins, and
// "[MovraUpdateListEnd]" does not begin with "[MovraUpdateList]".
constexpr const char* kH = "[MovraUpdateList]";
constexpr const char* kF = "[MovraUpdateListEnd]";

// The expected warningsIssued flag has no field, because the test derives it from how output
// begins.
struct FrameCase {
  const char* label;
  std::vector<std::string> before;
  bool ok;
  std::vector<std::string> after;
  std::string output;
};

// With both markers present, the records from the first header to the last footer stay. In {kF, A,
// kH, B, kF} the header is at index 2 and the last footer at 4, so the first two lines go. A
// refused list keeps its records, and a list with neither marker gains none.
const FrameCase kFrameCases[] = {
    {"empty", {}, true, {}, ""},
    {"unframed", {"+a,00000000", ";x"}, true, {"+a,00000000", ";x"}, ""},
    {"framed", {kH, "A", kF}, true, {kH, "A", kF}, ""},
    {"header only",
     {"A", kH, "B"},
     true,
     {kH, "B", kF},
     "WARNING! Listfile footer is added!\nWARNING! Lines before header are detected!\n"},
    {"footer only",
     {"A", kF, "B", ""},
     true,
     {kH, "A", kF},
     "WARNING! Listfile header is added!\nWARNING! Lines after footer are detected!\n"},
    {"outside on both ends",
     {"[000]", kH, "A", kF, ""},
     true,
     {kH, "A", kF},
     "WARNING! Lines before header are detected!\nWARNING! Lines after footer are detected!\n"},
    {"first header, last footer",
     {kF, "A", kH, "B", kF},
     true,
     {kH, "B", kF},
     "WARNING! Lines before header are detected!\n"},
    {"header after footer",
     {kF, "A", kH},
     false,
     {kF, "A", kH},
     "ERROR! File header is located after file footer!\n"},
    {"inner markers stay", {kH, kH, kF, "B", kF}, true, {kH, kH, kF, "B", kF}, ""},
    {"trailing characters count",
     {"[MovraUpdateList] v2", "A", "[MovraUpdateListEnd]!"},
     true,
     {"[MovraUpdateList] v2", "A", "[MovraUpdateListEnd]!"},
     ""},
    {"lower case is no marker", {"[movraupdatelist]", "A"}, true, {"[movraupdatelist]", "A"}, ""},
};

class HeaderFooterTest : public UpdaterTest {};

TEST_F(HeaderFooterTest, FramesByTable) {
  for (const FrameCase& c : kFrameCases) {
    SCOPED_TRACE(c.label);
    // One updater serves all the rows, so records and the warning flag left by the previous row
    // must go first.
    updater.records.Clear();
    updater.warningsIssued = false;
    Load(c.before);
    bool ok = false;
    EXPECT_EQ(Printed([&] { ok = updater.NormalizeHeaderFooter(); }), c.output);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(Lines(), c.after);
    // rfind from position 0 is a "starts with" test: empty output and the ERROR! row both expect
    // the flag to stay false.
    EXPECT_EQ(updater.warningsIssued, c.output.rfind("WARNING! ", 0) == 0);
  }
}

TEST_F(HeaderFooterTest, AddedMarkersStandInSectionZero) {
  Load({"[005]", "A"}, 5);
  // The footer is already there, so the pass adds just a header, which becomes the head.
  auto footer = std::make_unique<ListRecord>();
  ParseListLine(kF, *footer);
  footer->section = 5;
  updater.records.Append(std::move(footer));
  Printed([&] { updater.NormalizeHeaderFooter(); });
  EXPECT_EQ(updater.records.Head()->section, 0);
  EXPECT_EQ(updater.records.Head()->next->section, 5);  // kept records keep their sections
}

}  // namespace
}  // namespace vestral::testing
