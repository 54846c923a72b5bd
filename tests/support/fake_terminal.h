// fake_terminal.h - a terminal's screen, from the bytes written to it, for the progress line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vestral::testing {

// A terminal as the progress line meets it: '\r' goes back to the row's start, '\n' down to the
// next row (as a tty's output processing and a console both take it), and every other byte is
// printable ASCII, put where the cursor stands. Anything else (an escape sequence, a colour)
// fails the test.
class FakeTerminal {
 public:
  void Write(const std::string& bytes);
  // The rows down to the cursor's, blanks at their ends left out, each ended by '|', then '@'
  // and the cursor's column.
  std::string Screen() const;

 private:
  std::vector<std::string> rows;
  std::size_t row = 0;
  std::size_t column = 0;
};

}  // namespace vestral::testing
