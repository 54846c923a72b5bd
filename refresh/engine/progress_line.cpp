// progress_line.cpp - the progress line's words and figures, and its drawing with `\r` and spaces.
#include "refresh/engine/progress_line.h"

#include <algorithm>
#include <cstdio>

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

}  // namespace

std::string ProgressText(ProgressStage stage, const WorkFigures& figures, double seconds,
                         unsigned columns) {
  std::string text = stage == ProgressStage::kListedFiles ? "Listed files: " : "New files: ";
  // A file read on the spot, never announced, or one that grew while it was read, may take a
  // figure past its total: the total then is no more than what was done.
  const std::uint64_t filesTotal = std::max(figures.filesTotal, figures.filesDone);
  text += std::to_string(figures.filesDone) + " of " + std::to_string(filesTotal);
  text += ", " + Bytes(static_cast<double>(figures.bytesDone));
  if (figures.filesOpened >= filesTotal) {
    text += " of " + Bytes(static_cast<double>(std::max(figures.bytesOpened, figures.bytesDone)));
  }
  if (seconds > 0) text += ", " + Bytes(static_cast<double>(figures.bytesDone) / seconds) + "/s";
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
