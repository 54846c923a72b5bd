// list_reader_fuzz.cpp - any bytes as a list file: read into records, written back in their
// output form and read again. The records must come back equal, and a list in the normal form
// byte for byte.
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "app/list_updater.h"
#include "base/text.h"
#include "list/list_line.h"
#include "tests/fuzz/fuzz_support.h"

namespace vestral::fuzzing {
namespace {

using Fields = std::tuple<char, std::string, std::string, std::string, std::uint32_t, std::uint32_t,
                          std::int32_t>;

struct Reading {
  bool ok = false;
  bool framed = false;  // the header and footer pass changed the records
  std::int32_t lastSection = 0;
  std::vector<Fields> records;
  std::string written;  // the records in their output form
};

Reading Read(const void* data, std::size_t size) {
  WriteFile(ScratchDirectory() + "movra32.lst", data, size);
  ListUpdater updater;
  if (!CopyText(updater.directory, ScratchDirectory().c_str())) std::abort();
  Reading reading;
  reading.ok = updater.ReadListFile();
  // The list is found, so only the header and footer pass can warn.
  reading.framed = updater.warningsIssued;
  reading.lastSection = updater.lastSection;
  for (const ListRecord* r = updater.records.Head(); r != nullptr; r = r->next) {
    reading.records.emplace_back(r->kind, r->pathPrefix, r->name, r->text, r->crc, r->padCount,
                                 r->section);
    AppendListLine(*r, reading.written);
  }
  return reading;
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Every line ends in CR LF, none is empty, longer than 253 characters or holds a NUL, Ctrl-Z,
// CR or LF of its own; every CRC is in lower case and every deletion record has its comma.
bool InNormalForm(const std::string& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t end = bytes.find("\r\n", at);
    if (end == std::string::npos) return false;
    const std::string line = bytes.substr(at, end - at);
    at = end + 2;
    if (line.empty() || line.size() > 253) return false;
    if (line.find_first_of(std::string("\0\x1a\r\n", 4)) != std::string::npos) return false;
    const std::size_t comma = line.find(',');
    if (line[0] == '-' && comma == std::string::npos) return false;
    if ((line[0] == '+' || line[0] == '=') && comma != std::string::npos) {
      std::size_t digits = comma + 1;
      while (digits < line.size() && line[digits] == ' ') ++digits;
      for (std::size_t i = digits; i < digits + 8 && i < line.size() && IsHexDigit(line[i]); ++i) {
        if (line[i] >= 'A' && line[i] <= 'F') return false;
      }
    }
  }
  return true;
}

// True when no line of the output form is longer than 253 characters: one such line is read
// back as one piece, a longer one gains an empty line.
bool LinesReadBackWhole(const std::string& written) {
  std::size_t at = 0;
  while (at < written.size()) {
    const std::size_t end = written.find("\r\n", at);
    if (end - at > 253) return false;
    at = end + 2;
  }
  return true;
}

}  // namespace
}  // namespace vestral::fuzzing

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vestral::fuzzing::SilenceStandardOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vestral::fuzzing;
  const Reading first = Read(data, size);
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (first.ok && !first.framed && InNormalForm(input) && first.written != input) {
    Fail("a list in the normal form is written back byte for byte");
  }

  const Reading second = Read(first.written.data(), first.written.size());
  // Lines the header and footer pass dropped leave their section numbers behind, and a line of
  // 254 or more characters is read back as two; everything else must come back as it was.
  if (first.framed || second.framed || !LinesReadBackWhole(first.written)) return 0;
  if (first.ok && !second.ok) Fail("a list that was read is read again");
  if (second.records != first.records) Fail("the records read back equal those written");
  if (second.lastSection != first.lastSection) Fail("the last section is read back");
  if (second.written != first.written) Fail("the list read back is written the same");
  return 0;
}
