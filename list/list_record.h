// list_record.h - one line of the list file (or one excluded name), and the kinds of line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "platform/file_system.h"

namespace vestral {

using platform::kPathSize;
using platform::kTextSize;

// The markers that frame a list, compared with case over their whole length.
constexpr char kHeaderMarker[] = "MovraUpdateList]";
constexpr char kFooterMarker[] = "MovraUpdateListEnd]";

struct ListRecord {
  ListRecord* next = nullptr;
  ListRecord* prev = nullptr;
  char name[kTextSize] = {};        // file field without its path prefix; excluded name
  char text[kTextSize] = {};        // the rest of the line no other field holds
  char pathPrefix[kTextSize] = {};  // file field up to and including its last '>', '/' or '\'
  char kind = ' ';                  // first character of the line; '\0' for an empty line
  std::uint32_t crc = 0;
  std::uint32_t padCount = 0;  // blanks between the comma and the CRC
  std::int32_t section = 0;    // 0 to 999

  // Records come from large blocks cut into record-sized slots (list/record_pool.cpp): a run
  // holds one per line and per new file, and one allocation each would cost a page fault every
  // five records. `new` and `delete` work as for any object; a deleted record's slot is reused.
  static void* operator new(std::size_t size);
  static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* record) noexcept;
  static void operator delete(void* record, const std::nothrow_t&) noexcept;
};

inline bool IsFileRecord(const ListRecord& r) { return r.kind == '+' || r.kind == '='; }
inline bool IsDeletionRecord(const ListRecord& r) { return r.kind == '-'; }
inline bool IsHeaderRecord(const ListRecord& r) {
  return r.kind == '[' && std::strncmp(r.text, kHeaderMarker, sizeof kHeaderMarker - 1) == 0;
}
inline bool IsFooterRecord(const ListRecord& r) {
  return r.kind == '[' && std::strncmp(r.text, kFooterMarker, sizeof kFooterMarker - 1) == 0;
}

}  // namespace vestral
