// The text of the JSON document (option j): numbers, hex pairs, strings and
// indents put straight into the writer's buffer, as the listings' cells are,
// and the sequence's items and events in the document's layout: one line for
// each event and each F8 item, every other object and list over several
// lines, two blanks deeper at each level.
#pragma once

#include <cstdint>
#include <cstring>

#include "writer.h"

namespace vek::json {

inline constexpr char kBlanks[] = "                                ";  // 32

/// n blanks (at most 32).
inline char* put_indent(char* p, int n) {
  std::memcpy(p, kBlanks, 16);
  std::memcpy(p + 16, kBlanks, 16);
  return p + n;
}

/// A string literal, its length known at compile time.
template <size_t N>
inline char* put(char* p, const char (&s)[N]) {
  std::memcpy(p, s, N - 1);
  return p + N - 1;
}

/// Room that put_int needs at its pointer.
constexpr size_t kIntRoom = 24;
char* put_wide_int(char* p, int64_t v);
/// "%lld" of any value; the small ones from the listing's tables.
[[gnu::always_inline]] inline char* put_int(char* p, int64_t v) {
  const uint64_t u = static_cast<uint64_t>(v);
  if (u < 1000) {
    const uint32_t w = kPlainDecimalWords.word[u];
    std::memcpy(p, &w, 4);
    return p + (w >> 24);
  }
  if (u < 1000000) {  // most times in a track
    const uint32_t high = kPlainDecimalWords.word[u / 1000];
    std::memcpy(p, &high, 4);
    p += high >> 24;
    std::memcpy(p, &kDecimalWords.word[u % 1000], 4);
    return p + 3;
  }
  return put_wide_int(p, v);
}

/// "AA BB CC": upper-case hex pairs, one blank between; needs 3 n + 1 bytes.
inline char* put_hex_pairs(char* p, const uint8_t* b, size_t n) {
  if (n == 0) return p;
  for (size_t i = 0; i < n; ++i) {
    std::memcpy(p, kHexCells.text + 4 * b[i], 4);
    p += 3;
  }
  return p - 1;
}

/// The bytes as a JSON string, quotes included: \" and \\, and \u00XX for
/// control bytes and bytes outside ASCII. Needs 6 n + 2 bytes.
char* put_string(char* p, const uint8_t* s, size_t n);

/// "[a, b, c]" of the bytes' values.
void write_byte_list(Writer& w, const uint8_t* b, int n);
/// A string of hex pairs, quotes included (n at most 512).
void write_hex_string(Writer& w, const uint8_t* b, size_t n);
/// A short text as a JSON string.
void write_string(Writer& w, const char* s);

/// The items of the sequence list and the events inside them. Each item is
/// written whole but for a raw item, which stays open while raw stretches
/// follow one another.
class ItemText {
 public:
  void set_writer(Writer& w) { w_ = &w; }
  const Writer* writer() const { return w_; }
  /// Whether any item has been written (the list is not empty).
  bool any() const { return items_ > 0; }
  bool raw_open() const { return raw_open_; }

  /// {"f8": N} between two items.
  void f8_item(int64_t n);
  void open_raw();
  void close_raw();
  /// The events of a stretch, as they stand, into the open raw item; F8
  /// runs become {"f8": N} events. The stretch holds whole events only.
  void raw_events(const uint8_t* s, size_t n);
  void raw_f8(int64_t n);
  /// The event the stream ends inside: its n bytes.
  void raw_unfinished(const uint8_t* e, int n);
  /// A pattern: the 32 header bytes, its tracks and padding, the pattern
  /// end, and the track of each of its track starts, in stream order.
  void pattern_item(const uint8_t* s, size_t n, const uint8_t* tracks);
  /// A song track: its track start, events and track end.
  void song_item(const uint8_t* s, size_t n);

 private:
  char* begin_item(size_t room);
  char* begin_raw_event(size_t room);
  /// The "events" and "end" members of a track whose first event is at s
  /// (its track start passed), members at `indent`; returns what follows
  /// its track end.
  const uint8_t* track_body(const uint8_t* s, int indent);

  Writer* w_ = nullptr;
  int64_t items_ = 0;
  bool raw_open_ = false;
  bool raw_first_ = true;
};

}  // namespace vek::json
