// list_line.h - one line of the list file: parsed into a record, and a record's output form.
#pragma once

#include <cstdint>
#include <string>

#include "list/list_record.h"

namespace vestral {

// A list file is read in pieces of at most this many characters, each up to and including a
// line feed; each piece is one line.
constexpr int kPieceSize = 255;

// Ends the line content at its first CR, LF or Ctrl-Z (a NUL ends it anyway).
void CutLine(char* line);

// True when the piece fills its buffer without a line feed: its line goes on in the next piece.
bool LineGoesOn(const char* piece);

// True when the line's first five characters are '[', three digits and ']'.
bool IsSectionLine(const char* line);
// The three digits of a section line as a number, 0 to 999.
std::int32_t SectionNumberOf(const char* line);
// True when the first eight characters are hexadecimal digits; `crc` is then their value, the
// most significant first, and else stays as it was.
bool ParseHexCrc(const char* text, std::uint32_t& crc);

enum class LineVerdict {
  kAccepted,         // the record holds the line
  kInvalidFilename,  // a file record line without a comma
  kInvalidCrc,       // a file record line whose eight characters after the blanks are no CRC
};

// Fills `record` (in its initial state) from one cut line. For file and deletion records `kind`,
// `pathPrefix` and `name` are set whenever a comma was found, so that the caller can test for a
// duplicate before it looks at the CRC verdict. The section is the caller's to set.
LineVerdict ParseListLine(const char* line, ListRecord& record);

// Appends the record's line in its output form, ending in CR LF; a record of kind NUL (an empty
// line) gives CR LF alone.
void AppendListLine(const ListRecord& record, std::string& out);

enum class ReadBack {
  kSameRecord,  // the line, read again, gives the same record, within one piece
  kDiffers,     // it would be read as another record, be cut, or be refused
};

// Whether the record's line, as AppendListLine writes it, is read back by the grammar above as
// the same record: the same kind, path prefix, name, blanks, CRC and text, from a line that
// fits one piece with its CR LF (253 characters at most), so that every reader takes it whole.
ReadBack ReadBackOf(const ListRecord& record);

}  // namespace vestral
