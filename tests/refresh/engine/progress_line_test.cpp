// progress_line_test.cpp - the progress line's text, and what a terminal shows as the line is
// drawn, crossed by messages and erased.
#include "refresh/engine/progress_line.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/fake_terminal.h"

namespace vestral::testing {
namespace {

// What the display does around a message on the line's own terminal.
void PrintMessage(ProgressLine& line, FakeTerminal& terminal, const std::string& message) {
  terminal.Write(line.Hide());
  terminal.Write(message);
  if (!message.empty() && message.back() == '\n') terminal.Write(line.Unhide());
}

TEST(ProgressLineTest, DrawnInPlaceCrossedByMessagesAndErasedToWhatTheMessagesAloneShow) {
  enum Kind { kDraw, kMessage, kErase };
  struct Step {
    Kind kind;
    const char* text;
    const char* screen;  // afterwards
  };
  const Step kSteps[] = {
      {kErase, "", "|@0"},  // nothing drawn: nothing to erase
      {kDraw, "Listed files: 1 of 3", "Listed files: 1 of 3|@20"},
      {kDraw, "Listed files: 1 of 3", "Listed files: 1 of 3|@20"},  // the same: no bytes
      {kDraw, "Listed files: 2 of 3, 12 MiB", "Listed files: 2 of 3, 12 MiB|@28"},
      // A shorter text blanks what the longer one left.
      {kDraw, "Listed: 3", "Listed: 3|@28"},
      // A message shorter than the line finds it blanked; the line comes back below it.
      {kMessage, "OK\n", "OK|Listed: 3|@9"},
      {kMessage, "INFO: CRC is changed for file a.dat \n",
       "OK|INFO: CRC is changed for file a.dat|Listed: 3|@9"},
      // A message that does not end its row keeps the line away, however often it is drawn,
      // until one does.
      {kMessage, "part", "OK|INFO: CRC is changed for file a.dat|part|@4"},
      {kDraw, "Listed: 4", "OK|INFO: CRC is changed for file a.dat|part|@4"},
      {kMessage, " rest\n", "OK|INFO: CRC is changed for file a.dat|part rest|Listed: 4|@9"},
      {kDraw, "New files: 1 of 1",
       "OK|INFO: CRC is changed for file a.dat|part rest|New files: 1 of 1|@17"},
      {kErase, "", "OK|INFO: CRC is changed for file a.dat|part rest||@0"},
      {kErase, "", "OK|INFO: CRC is changed for file a.dat|part rest||@0"},
      // After the end, the terminal goes on as if the line had never been there.
      {kMessage, "WARNING! x\n", "OK|INFO: CRC is changed for file a.dat|part rest|WARNING! x||@0"},
  };
  ProgressLine line;
  FakeTerminal terminal;
  FakeTerminal messagesAlone;
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.screen);
    switch (step.kind) {
      case kDraw:
        terminal.Write(line.Draw(step.text));
        break;
      case kMessage:
        PrintMessage(line, terminal, step.text);
        messagesAlone.Write(step.text);
        break;
      case kErase:
        terminal.Write(line.Erase());
        break;
    }
    EXPECT_EQ(terminal.Screen(), step.screen);
  }
  EXPECT_EQ(terminal.Screen(), messagesAlone.Screen());
}

TEST(ProgressLineTest, BlankingNeverReachesTheLastColumnOfAWindowMadeNarrower) {
  ProgressLine line;
  line.Draw("New files: 1 of 1");
  line.FitTo(10);
  EXPECT_EQ(line.Draw("New: 2"), "\rNew: 2   ");
  EXPECT_EQ(line.Erase(), "\r" + std::string(9, ' ') + "\r");
}

TEST(ProgressLineTest, TextGivesFilesBytesTheShareDoneTheRateAndTheTimeLeft) {
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  constexpr double kMiB = 1 << 20;
  const std::string longName(80, 'n');
  struct Case {
    ProgressStage stage;
    WorkFigures figures;  // total, opened, bytes opened, done, bytes done
    bool sized;
    std::uint64_t sizedBytes;
    double rate;
    std::string reading;
    unsigned columns;
    std::string text;
  };
  const Case kCases[] = {
      // Neither the sizes found nor every file opened: no total, so no share and no time left;
      // no rate either before the first stretch.
      {ProgressStage::kListedFiles,
       {100000, 41238, kGiB, 41230, kGiB + kGiB / 5},
       false,
       0,
       -1,
       "",
       0,
       "Listed files: 41230 of 100000, 1.2 GiB"},
      {ProgressStage::kListedFiles,
       {100000, 41238, kGiB, 41230, kGiB + kGiB / 5},
       false,
       0,
       307 * kMiB,
       "",
       0,
       "Listed files: 41230 of 100000, 1.2 GiB, 307 MiB/s"},
      // The sizes found ahead of the reading give the total early.
      {ProgressStage::kListedFiles,
       {100000, 41238, kGiB, 41230, kGiB + kGiB / 5},
       true,
       3 * kGiB,
       100 * kMiB,
       "",
       0,
       "Listed files: 41230 of 100000, 1.2 GiB of 3.0 GiB, 39%, 100 MiB/s, 18 s left"},
      // Every file opened: the openings give it.
      {ProgressStage::kListedFiles,
       {3, 3, 10 * kGiB, 1, 4 * kGiB},
       false,
       0,
       2048 * kMiB,
       "",
       0,
       "Listed files: 1 of 3, 4.0 GiB of 10.0 GiB, 40%, 2.0 GiB/s, 3 s left"},
      // ... and then they hold over the sizes looked up ahead, which a file that shrank since,
      // or one counted by its opening as well, put off.
      {ProgressStage::kListedFiles,
       {3, 3, 10 * kGiB, 1, 4 * kGiB},
       true,
       11 * kGiB,
       2048 * kMiB,
       "",
       0,
       "Listed files: 1 of 3, 4.0 GiB of 10.0 GiB, 40%, 2.0 GiB/s, 3 s left"},
      {ProgressStage::kListedFiles,
       {10, 1, 0, 1, kGiB},
       true,
       100 * kGiB,
       100 * kMiB,
       "",
       0,
       "Listed files: 1 of 10, 1.0 GiB of 100 GiB, 1%, 100 MiB/s, 16:54 left"},
      {ProgressStage::kListedFiles,
       {10, 0, 0, 0, 0},
       true,
       1024 * kGiB,
       100 * kMiB,
       "",
       0,
       "Listed files: 0 of 10, 0 B of 1.0 TiB, 0%, 100 MiB/s, 2:54:46 left"},
      // Rounded down: 100% only once the last byte is read.
      {ProgressStage::kNewFiles,
       {2, 1, 500, 1, 999},
       true,
       1000,
       0,
       "",
       0,
       "New files: 1 of 2, 999 B of 1000 B, 99%, 0 B/s"},
      {ProgressStage::kNewFiles,
       {2, 2, 700, 2, 700},
       false,
       0,
       -1,
       "",
       0,
       "New files: 2 of 2, 700 B of 700 B, 100%"},
      // Figures at a unit's edge go up to the next unit rather than show 1024.
      {ProgressStage::kNewFiles,
       {1, 1, 1023, 0, 1048575},
       false,
       0,
       kMiB,
       "",
       0,
       "New files: 0 of 1, 1.0 MiB of 1.0 MiB, 100%, 1.0 MiB/s"},
      // A file that grew, or one read outside the announced ones, never takes a figure past
      // its total.
      {ProgressStage::kNewFiles,
       {1, 2, 10, 2, 12},
       true,
       10,
       -1,
       "",
       0,
       "New files: 2 of 2, 12 B of 12 B, 100%"},
      // A file that takes long is named where the terminal is wide enough for it whole.
      {ProgressStage::kListedFiles,
       {3, 1, kGiB, 0, kGiB / 2},
       true,
       kGiB,
       512 * kMiB,
       "big.iso",
       120,
       "Listed files: 0 of 3, 512 MiB of 1.0 GiB, 50%, 512 MiB/s, 1 s left, reading big.iso"},
      {ProgressStage::kListedFiles,
       {3, 1, kGiB, 0, kGiB / 2},
       true,
       kGiB,
       512 * kMiB,
       "big.iso",
       99,
       "Listed files: 0 of 3, 512 MiB of 1.0 GiB, 50%, 512 MiB/s, 1 s left"},
      {ProgressStage::kListedFiles,
       {3, 1, kGiB, 0, kGiB / 2},
       true,
       kGiB,
       512 * kMiB,
       longName,
       120,
       "Listed files: 0 of 3, 512 MiB of 1.0 GiB, 50%, 512 MiB/s, 1 s left"},
      // Never as wide as the terminal, which would wrap it.
      {ProgressStage::kListedFiles, {3, 3, 3, 1, 1}, false, 0, -1, "", 16, "Listed files: 1"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    ProgressFacts facts;
    facts.figures = c.figures;
    facts.sized = c.sized;
    facts.sizedBytes = c.sizedBytes;
    facts.rate = c.rate;
    facts.reading = c.reading;
    EXPECT_EQ(ProgressText(c.stage, facts, c.columns), c.text);
  }
}

}  // namespace
}  // namespace vestral::testing
