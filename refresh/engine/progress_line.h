// progress_line.h - the progress line's text, and the bytes that draw and erase it in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "refresh/engine/work_counters.h"

namespace vestral {

// The pass that the line tells of.
enum class ProgressStage { kListedFiles, kNewFiles };

// What the line tells of a pass at one moment.
struct ProgressFacts {
  WorkFigures figures;
  // The sizes of all the pass's files, found ahead of the reading; else only once every file has
  // been opened is the total known, from the openings.
  bool sized = false;
  std::uint64_t sizedBytes = 0;
  double rate = -1;     // bytes a second over the last few seconds; negative: not known yet
  std::string reading;  // a file that has been read for long, or empty
};

// The line's text: the files done of their total, the bytes done, and once their total is known,
// that total, the share done and the time left at the current rate; then the rate, and on a
// terminal wide enough, the file that takes long. At most `columns - 1` characters when
// `columns` is not 0, so that the line never wraps to a second row, which `\r` cannot reach.
std::string ProgressText(ProgressStage stage, const ProgressFacts& facts, unsigned columns);

// The width from which the line names a file that takes long.
constexpr unsigned kColumnsForAName = 100;

// Writes bytes that a ProgressLine gave to standard error's terminal; says whether there were any.
bool WriteLineBytes(const std::string& bytes);

// What a terminal shows of the line, kept as the bytes that change it: `\r`, the text and spaces
// alone, with no control sequence, so that every terminal and a Windows console show it alike.
// The caller writes the bytes to the terminal, with WriteLineBytes.
class ProgressLine {
 public:
  // The bytes that show `text` on the line in place of what it shows; empty when it shows that,
  // and while the line is hidden, when `text` waits for Unhide.
  std::string Draw(const std::string& text);
  // The bytes that blank the line and leave the cursor at its start, as if it had never been
  // drawn; empty when nothing is shown.
  std::string Erase();
  // Before a line of standard output on the same terminal: Erase, remembering whether the line
  // was shown.
  std::string Hide();
  // Once a message has ended its row: the bytes that show the line again, with the text last
  // given to Draw, if Hide took it away.
  std::string Unhide();
  // The terminal is `columns` wide now (0: it does not say): blanking never writes as far as its
  // last column, which would wrap to the next row, even after the window was made narrower.
  void FitTo(unsigned columns);

 private:
  std::string text;       // as last drawn
  std::size_t dirty = 0;  // the columns written since the line was blank
  bool shown = false;
  bool hidden = false;  // Hide took the line away
};

}  // namespace vestral
