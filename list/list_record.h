// list_record.h - one line of the list file (or one excluded name), and the kinds of line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/text.h"

namespace vestral {

// The markers that frame a list, compared with case over their whole length.
constexpr char kHeaderMarker[] = "MovraUpdateList]";
constexpr char kFooterMarker[] = "MovraUpdateListEnd]";

// What every empty text field holds.
extern const char kEmptyText[1];

// A text field of a record: up to kTextSize - 1 characters, kept in memory of their own size
// (list/record_pool.cpp). A run holds a record for every line and every new file, and most fields
// are short or empty: three arrays of kTextSize each would make the records of a large list
// several times the list's own size, and every byte of them fresh memory. An empty field holds
// none.
class TextField {
 public:
  TextField() = default;
  ~TextField() { Clear(); }
  TextField(const TextField&) = delete;
  TextField& operator=(const TextField&) = delete;

  const char* c_str() const { return chars; }
  operator const char*() const { return c_str(); }

  // Takes the first `length` characters of `source`, at most kTextSize - 1 of them. Throws
  // std::bad_alloc when memory is short; the field is then as it was.
  void Assign(const char* source, std::size_t length);
  void Assign(const char* source) { Assign(source, std::strlen(source)); }
  void Clear();

 private:
  const char* chars = kEmptyText;  // NUL-terminated; kEmptyText when empty
};

class RecordIndex;

struct ListRecord {
  // Set by the list that holds the record. A linked record is seen through these and the list's
  // lookups as const: its fields stay as they were linked, which the list's index relies on.
  const ListRecord* next = nullptr;
  const ListRecord* prev = nullptr;
  TextField name;        // file field without its path prefix; excluded name
  TextField text;        // the rest of the line no other field holds
  TextField pathPrefix;  // file field up to and including its last '>', '/' or '\'
  // A run holds a record for every line, so the small fields are no wider than their values.
  char kind = ' ';            // first character of the line; '\0' for an empty line
  std::uint8_t padCount = 0;  // blanks between the comma and the CRC, within one piece
  std::int16_t section = 0;   // 0 to 999
  std::uint32_t crc = 0;
  // Records, like the characters of their fields, come from large blocks cut into slots
  // (list/record_pool.cpp), which costs less time and memory than a heap allocation each. `new`
  // and `delete` work as for any object; a deleted record's slot is reused.
  static void* operator new(std::size_t size);
  static void operator delete(void* record) noexcept;

 private:
  friend class RecordIndex;
  // Kept by the index of the list that holds the record (list/record_index.cpp), and by nothing
  // else: the number of its entry there, or for a record that has none its order label. The
  // index's own bookkeeping, not the record's content, so it changes in a record seen as const.
  mutable std::uint64_t indexWord = 0;
};

// The slots of records and of their texts handed out and not given back (list/record_pool.cpp).
std::size_t RecordSlotsInUse();
// Gives every block of records and texts back at once, the slots in use with them: only once
// none of them is touched again, not even by a destructor.
void ReleaseRecordMemory();

inline bool IsFileRecord(const ListRecord& r) { return r.kind == '+' || r.kind == '='; }
inline bool IsDeletionRecord(const ListRecord& r) { return r.kind == '-'; }
inline bool IsHeaderRecord(const ListRecord& r) {
  return r.kind == '[' && std::strncmp(r.text, kHeaderMarker, sizeof kHeaderMarker - 1) == 0;
}
inline bool IsFooterRecord(const ListRecord& r) {
  return r.kind == '[' && std::strncmp(r.text, kFooterMarker, sizeof kFooterMarker - 1) == 0;
}

}  // namespace vestral
