// list_line.cpp - the grammar of a list line and the form in which it is written back.
#include "list/list_line.h"

#include <cstdint>
#include <cstring>

namespace vestral {
namespace {

// Turns one line of list text into a ListRecord and back. ParseListLine chooses the layout by the
// line's first character, AppendListLine writes the same fields out with CR LF, and ReadBackOf
// runs a record through both to tell whether it would survive the trip. LineGoesOn has to be asked
// before CutLine, which removes the line feed it looks for.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits a file field at its rightmost '>', '/' or '\' into the record's path prefix (up to and
// including it) and name. `length` characters of `field` are used.
void SplitPathPrefix(const char* field, std::size_t length, ListRecord& record) {
  std::size_t split = 0;  // characters of the path prefix
  // Searched from the end, so the last separator decides: "a/b>c.txt" splits at 4 into "a/b>" and
  // "c.txt". With none, split stays 0 and the whole field is the name.
  for (std::size_t i = length; i > 0; --i) {
    const char c = field[i - 1];
    if (c == '>' || c == '/' || c == '\\') {
      split = i;
      break;
    }
  }
  record.pathPrefix.Assign(field, split);
  record.name.Assign(field + split, length - split);
}

}  // namespace

void CutLine(char* line) { line[std::strcspn(line, "\r\n\x1a")] = '\0'; }

// A last line that fills its piece exactly and has no line feed also gives true, so the caller
// must settle that case at the end of the file.
bool LineGoesOn(const char* piece) {
  const std::size_t length = std::strlen(piece);
  return length == static_cast<std::size_t>(kPieceSize) && piece[length - 1] != '\n';
}

bool IsSectionLine(const char* line) {
  // The tests run left to right and stop at the first failure, so a short line such as "[12" is
  // not read past its NUL.
  return line[0] == '[' && IsDigit(line[1]) && IsDigit(line[2]) && IsDigit(line[3]) &&
         line[4] == ']';
}

// Only for a line that IsSectionLine accepts: "[042]" gives 0 + 40 + 2 = 42.
std::int32_t SectionNumberOf(const char* line) {
  return (line[1] - '0') * 100 + (line[2] - '0') * 10 + (line[3] - '0');
}

bool ParseHexCrc(const char* text, std::uint32_t& crc) {
  std::uint32_t value = 0;
  for (int i = 0; i < 8; ++i) {
    const int digit = HexValue(text[i]);
    if (digit < 0) return false;  // also stops at the terminating NUL
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  crc = value;
  return true;
}

LineVerdict ParseListLine(const char* line, ListRecord& record) {
  record.kind = line[0];
  const bool isFile = IsFileRecord(record);
  if (isFile || IsDeletionRecord(record)) {
    const char* comma = std::strchr(line + 1, ',');
    if (comma == nullptr && isFile) return LineVerdict::kInvalidFilename;
    const std::size_t fieldLength =
        comma != nullptr ? static_cast<std::size_t>(comma - (line + 1)) : std::strlen(line + 1);
    SplitPathPrefix(line + 1, fieldLength, record);
    if (!isFile) {
      if (comma != nullptr) record.text.Assign(comma + 1);
      return LineVerdict::kAccepted;
    }
    const char* digits = comma + 1;
    while (*digits == ' ') ++digits;
    // The blanks stand within the piece, before its last character.
    static_assert(kPieceSize - 1 <= UINT8_MAX);
    record.padCount = static_cast<std::uint8_t>(digits - (comma + 1));
    if (!ParseHexCrc(digits, record.crc)) return LineVerdict::kInvalidCrc;
    record.text.Assign(digits + 8);
    return LineVerdict::kAccepted;
  }
  if (line[0] != '\0') record.text.Assign(line + 1);
  return LineVerdict::kAccepted;
}

ReadBack ReadBackOf(const ListRecord& record) {
  std::string line;
  AppendListLine(record, line);
  // One piece, ended by its own line feed and by no character before it.
  if (line.size() > static_cast<std::size_t>(kPieceSize) || line.find('\n') != line.size() - 1) {
    return ReadBack::kDiffers;
  }
  char piece[kPieceSize + 1];
  std::memcpy(piece, line.c_str(), line.size() + 1);
  CutLine(piece);
  // A CR or Ctrl-Z inside a field makes CutLine stop early, leaving less than the line without its
  // CR LF.
  if (std::strlen(piece) != line.size() - 2) return ReadBack::kDiffers;
  ListRecord back;
  if (ParseListLine(piece, back) != LineVerdict::kAccepted) return ReadBack::kDiffers;
  const bool same =
      back.kind == record.kind && back.padCount == record.padCount && back.crc == record.crc &&
      std::strcmp(back.pathPrefix, record.pathPrefix) == 0 &&
      std::strcmp(back.name, record.name) == 0 && std::strcmp(back.text, record.text) == 0;
  return same ? ReadBack::kSameRecord : ReadBack::kDiffers;
}

void AppendListLine(const ListRecord& record, std::string& out) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  // An empty line stays empty: writing its NUL would put a byte into the list that no reader
  // expects and that ends the line when it is read again.
  if (record.kind != '\0') {
    out += record.kind;
    if (IsFileRecord(record) || IsDeletionRecord(record)) {
      out += record.pathPrefix;
      out += record.name;
      out += ',';
    }
    if (IsFileRecord(record)) {
      out.append(record.padCount, ' ');
      char digits[8];
      for (int i = 0; i < 8; ++i) digits[i] = kHexDigits[(record.crc >> (28 - 4 * i)) & 0xFu];
      out.append(digits, 8);
    }
    out += record.text;
  }
  out += "\r\n";
}

}  // namespace vestral
