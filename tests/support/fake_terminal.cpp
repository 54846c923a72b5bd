// fake_terminal.cpp - rows and a cursor, moved by '\r', '\n' and printable bytes alone.
#include "tests/support/fake_terminal.h"

#include <gtest/gtest.h>

namespace vestral::testing {

// Rows are stored only once a printable byte lands in them, so the cursor may stand below the last
// stored row, which Screen then shows as empty.
void FakeTerminal::Write(const std::string& bytes) {
  for (const char c : bytes) {
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      ++row;
      column = 0;
    } else {
      ASSERT_TRUE(c >= ' ' && c <= '~') << "byte " << static_cast<int>(c);
      if (rows.size() <= row) rows.resize(row + 1);
      if (rows[row].size() <= column) rows[row].resize(column + 1, ' ');
      rows[row][column++] = c;
    }
  }
}

std::string FakeTerminal::Screen() const {
  std::string screen;
  for (std::size_t r = 0; r <= row; ++r) {
    std::string text = r < rows.size() ? rows[r] : "";
    // For a row of blanks alone the search gives npos, and npos + 1 wraps to 0, so the whole row
    // goes.
    text.erase(text.find_last_not_of(' ') + 1);
    screen += text + "|";
  }
  return screen + "@" + std::to_string(column);
}

}  // namespace vestral::testing
