// progress_line.cpp - the progress line's words and figures, and its drawing with `\r` and spaces.
#include "refresh/engine/progress_line.h"

#include <algorithm>
#include <cstdio>

#include "platform/console.h"

namespace vestral {
namespace {

// A count of bytes in binary units, three figures at most: "512 B", "1.5 KiB", "12.0 MiB",
// "310 MiB".
std::string Bytes(double bytes) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  std::size_t unit = 0;
  // From 1023.5 up the next unit: no figure would round to 1024 of one.
  while (bytes >= 1023.5 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  if (unit == 0 || bytes >= 99.95) {
    std::snprintf(text, sizeof text, "%.0f %s", bytes, kUnits[unit]);
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", bytes, kUnits[unit]);
  }
  return text;
}

// A time to go in whole seconds: "7 s left", "4:05 left", "1:02:03 left".
std::string TimeLeft(double seconds) {
  const auto whole = static_cast<unsigned long long>(seconds + 0.5);
  char text[48];
  if (whole < 60) {
    std::snprintf(text, sizeof text, "%llu s left", whole);
  } else if (whole < 3600) {
    std::snprintf(text, sizeof text, "%llu:%02llu left", whole / 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu left", whole / 3600, whole / 60 % 60,
                  whole % 60);
  }
  return text;
}

}  // namespace

bool WriteLineBytes(const std::string& bytes) {
  if (bytes.empty()) return false;
  platform::WriteToErrorTerminal(bytes.data(), bytes.size());
  return true;
}

std::string ProgressText(ProgressStage stage, const ProgressFacts& facts, unsigned columns) {
  const WorkFigures& figures = facts.figures;
  std::string text = stage == ProgressStage::kListedFiles ? "Listed files: " : "New files: ";
  // A file read on the spot, never announced, or one that grew while it was read, may take a
  // figure past its total: the total then is no more than what was done.
  const std::uint64_t filesTotal = std::max(figures.filesTotal, figures.filesDone);
  text += std::to_string(figures.filesDone) + " of " + std::to_string(filesTotal);
  text += ", " + Bytes(static_cast<double>(figures.bytesDone));
  const bool totalKnown = facts.sized || figures.filesOpened >= filesTotal;
  // Once every file is open, their openings tell the total exactly; the sizes looked up ahead
  // may be off by a file that changed, or was being opened when the look-ups began.
  const std::uint64_t bytesTotal =
      std::max(figures.filesOpened >= filesTotal ? figures.bytesOpened : facts.sizedBytes,
               figures.bytesDone);
  if (totalKnown) {
    text += " of " + Bytes(static_cast<double>(bytesTotal));
    // Whole percents, rounded down: 100% only once every byte is read.
    if (bytesTotal > 0) {
      const auto percent = static_cast<unsigned>(100.0 * static_cast<double>(figures.bytesDone) /
                                                 static_cast<double>(bytesTotal));
      text += ", " +
              std::to_string(figures.bytesDone < bytesTotal ? std::min(percent, 99u) : 100u) + "%";
    }
  }
  if (facts.rate >= 0) {
    text += ", " + Bytes(facts.rate) + "/s";
    if (totalKnown && facts.rate > 0 && bytesTotal > figures.bytesDone) {
      text += ", " + TimeLeft(static_cast<double>(bytesTotal - figures.bytesDone) / facts.rate);
    }
  }
  // Only where it fits whole: a name cut short would name another file.
  if (!facts.reading.empty() && columns >= kColumnsForAName &&
      text.size() + 10 + facts.reading.size() <= columns - 1) {
    text += ", reading " + facts.reading;
  }
  if (columns > 0 && text.size() > columns - 1) text.resize(columns - 1);
  return text;
}

std::string ProgressLine::Draw(const std::string& newText) {
  // A message has the row: the text waits for Unhide.
  if (hidden) {
    text = newText;
    return "";
  }
  if (newText.empty()) return Erase();
  if (shown && newText == text) return "";
  std::string bytes = "\r" + newText;
  // What a longer text left beyond the new one is blanked.
  if (dirty > newText.size()) bytes.append(dirty - newText.size(), ' ');
  dirty = std::max(dirty, newText.size());
  text = newText;
  shown = true;
  return bytes;
}

std::string ProgressLine::Erase() {
  hidden = false;
  if (!shown) return "";
  std::string bytes = "\r" + std::string(dirty, ' ') + "\r";
  dirty = 0;
  shown = false;
  return bytes;
}

std::string ProgressLine::Hide() {
  // Still hidden from a message that has not ended its row yet, or shown until now.
  const bool wasHidden = hidden || shown;
  std::string bytes = Erase();
  hidden = wasHidden;
  return bytes;
}

void ProgressLine::FitTo(unsigned columns) {
  if (columns > 0) dirty = std::min<std::size_t>(dirty, columns - 1);
}

std::string ProgressLine::Unhide() {
  if (!hidden) return "";
  hidden = false;
  return Draw(text);
}

}  // namespace vestral
