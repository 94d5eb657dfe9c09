/*
 * Turns sequence bytes into the text of a JSON document. ItemText reserves room in the Writer,
 * fills it through a moving pointer and commits the end pointer. An event's first byte picks a
 * function from a table built at compile time, which writes the object while the byte length comes
 * from the form table. The writer must be set before an item is begun, and raw events belong
 * between open_raw and close_raw, which share the flag that places their commas.
 */
#include "json_text.h"

#include <array>
#include <string>
#include <utility>

#include "event_forms.h"

namespace vek::json {

namespace {

using events::Form;
using events::kForms;
using events::Kind;

// Room for the widest event object: a raw pattern header's 32 hex pairs.
constexpr size_t kEventRoom = 160;
// A separator, an indent and an event.
constexpr size_t kEventLineRoom = kEventRoom + 40;

// Two characters each, because pattern_item copies exactly 2 bytes of the chosen name.
const char* const kTrackNames[4] = {"C1", "C2", "BS", "RT"};

// One member of an event: ", " when it follows another, its key (a
// constant of the event table, its length known here) and the value.
template <int F, int I, bool More>
[[gnu::always_inline]] inline char* put_field(char* p, int32_t v) {
  constexpr const char* key = kForms[F].fields[I].key;
  constexpr size_t n = std::char_traits<char>::length(key);
  if constexpr (More) p = put(p, ", ");
  *p = '"';
  std::memcpy(p + 1, key, n);
  std::memcpy(p + 1 + n, "\": ", 3);
  // The fixed text around the key is 4 bytes: the opening quote, then the closing quote, colon and
  // blank. A 4-letter key therefore puts its value at p + 8.
  return put_int(p + n + 4, v);
}

template <int F, size_t... I>
[[gnu::always_inline]] inline void decode_fields(const uint8_t* e, int32_t* v,
                                                 std::index_sequence<I...>) {
  ((v[I] = kForms[F].fields[I].decode(e)), ...);
}

// The members of the fields, the first after "at" when the event has one.
template <int F, bool Timed, size_t... I>
[[gnu::always_inline]] inline char* put_fields(char* p, const int32_t* v,
                                               std::index_sequence<I...>) {
  ((p = put_field<F, static_cast<int>(I), (Timed || I > 0)>(p, v[I])), ...);
  return p;
}

// Whether the values are written in form F by a writer that takes the
// shortest form of the kind that holds them.
template <int F>
[[gnu::always_inline]] inline bool shortest(const int32_t* v) {
  constexpr const Form& form = kForms[F];
  constexpr int k = static_cast<int>(form.kind);
  if constexpr (events::kKindSpans.first[k] == F) {
    return true;  // the short form, or the only one
  } else {
    // Compares addresses, so shortest_form has to answer with a pointer into kForms itself; a copy
    // of the form would never match.
    return events::shortest_form(form.kind, v) == &form;
  }
}

// The object of one event of form F at e: its fields as the table decodes
// them, after "at" when `Timed` (a delta then moves it on), and its bytes
// where they are not those the writer of the form would make of the
// fields: the shortest form, every other bit 0.
template <int F, bool Timed>
char* put_form(char* p, const uint8_t* e, int64_t& at) {
  constexpr const Form& form = kForms[F];
  *p++ = '{';
  if constexpr (form.kind == Kind::kPatternHeader) {
    p = put(p, "\"pattern_header\": \"");
    p = put_hex_pairs(p, e, form.length);
    return put(p, "\"}");
  } else if constexpr (form.kind == Kind::kPatternEnd) {
    return put(p, "\"pattern_end\": true}");
  } else if constexpr (form.kind == Kind::kTrackEnd) {
    return put(p, "\"track_end\": true}");
  } else if constexpr (form.kind == Kind::kF8) {
    return put(p, "\"f8\": 1}");  // runs are merged before they come here
  } else {
    if constexpr (Timed) {
      p = put(p, "\"at\": ");
      p = put_int(p, at);
    }
    // Forms with fewer than three fields leave the rest at 0, so shortest reads no unset value.
    int32_t v[3] = {};
    decode_fields<F>(e, v, std::make_index_sequence<kForms[F].field_count>());
    if constexpr (form.kind == Kind::kChord) {
      if constexpr (Timed) p = put(p, ", ");
      p = put(p, "\"chord\": [");
      p = put_int(p, v[0]);
      p = put(p, ", ");
      p = put_int(p, v[1]);
      *p++ = ']';
    } else {
      p = put_fields<F, Timed>(p, v, std::make_index_sequence<kForms[F].field_count>());
    }
    // Fields alone could not restore such an event, for instance a long form holding a value that
    // fits the short one, so its bytes are kept beside them.
    if (!shortest<F>(v) || !form.plain(e)) [[unlikely]] {
      p = put(p, ", \"bytes\": \"");
      p = put_hex_pairs(p, e, form.length);
      *p++ = '"';
    }
    *p++ = '}';
    // Moved on after the text is written, so a delta shows the time at which it starts: a delta of
    // 24 at 96 prints 96, and the next event prints 120.
    if constexpr (form.kind == Kind::kDelta) at += v[0];
    return p;
  }
}

using PutForm = char* (*)(char*, const uint8_t*, int64_t&);

// Entry F handles kForms[F], so the index found from a first byte serves both this table and the
// form table.
template <bool Timed, size_t... F>
constexpr auto put_form_table(std::index_sequence<F...>) {
  return std::array<PutForm, sizeof...(F)>{&put_form<static_cast<int>(F), Timed>...};
}
constexpr auto kPutTimed = put_form_table<true>(std::make_index_sequence<events::kFormCount>());
constexpr auto kPutRaw = put_form_table<false>(std::make_index_sequence<events::kFormCount>());

// The event at e, which opens an event (the framing delivered it); `at`
// before it in a track, and after it.
inline char* put_event_at(char* p, const uint8_t* e, int64_t& at, int& length) {
  const int f = events::kFormIndex.form[e[0]];
  length = kForms[f].length;
  return kPutTimed[static_cast<size_t>(f)](p, e, at);
}
inline char* put_raw_event(char* p, const uint8_t* e, int& length) {
  const int f = events::kFormIndex.form[e[0]];
  length = kForms[f].length;
  // put_form adds a delta to its time argument even when untimed, so it needs somewhere to put the
  // sum, which is dropped here.
  int64_t unused = 0;
  return kPutRaw[static_cast<size_t>(f)](p, e, unused);
}

bool printable(const uint8_t* s, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (s[i] < 0x20 || s[i] > 0x7E) return false;
  }
  return true;
}

}  // namespace

char* put_wide_int(char* p, int64_t v) {
  uint64_t u = static_cast<uint64_t>(v);
  if (v < 0) {
    *p++ = '-';
    // Negating as unsigned also works for the lowest int64_t, whose positive value does not fit
    // the signed type.
    u = 0 - u;
  }
  char digits[20];
  int n = 0;
  // Digits come out lowest first and are copied back in reverse: -42 stores '2', '4' and gives
  // "-42". Testing at the end lets 0 still produce one digit.
  do {
    digits[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  while (n > 0) *p++ = digits[--n];
  return p;
}

char* put_string(char* p, const uint8_t* s, size_t n) {
  *p++ = '"';
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = s[i];
    if (c == '"' || c == '\\') {
      *p++ = '\\';
      *p++ = static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x80) {
      p = put(p, "\\u00");
      std::memcpy(p, kHexPairs.text + 2 * c, 2);
      p += 2;
    } else {
      *p++ = static_cast<char>(c);
    }
  }
  *p++ = '"';
  return p;
}

void write_byte_list(Writer& w, const uint8_t* b, int n) {
  w.put('[');
  for (int i = 0; i < n; ++i) {
    // At most 6 bytes are stored: the separator and the 4 that put_int copies for values under
    // 1000, even when fewer count as text.
    char* p = w.reserve(8);
    if (i > 0) p = put(p, ", ");
    w.commit(put_int(p, b[i]));
  }
  w.put(']');
}

void write_hex_string(Writer& w, const uint8_t* b, size_t n) {
  // Each pair is stored as 4 bytes but advances 3, so the last store runs past the text. With n =
  // 2 the quote and pairs touch 8 bytes of the 9 reserved, and the closing quote overwrites the
  // trailing one.
  char* p = w.reserve(3 * n + 3);
  *p++ = '"';
  p = put_hex_pairs(p, b, n);
  *p++ = '"';
  w.commit(p);
}

void write_string(Writer& w, const char* s) {
  const size_t n = std::strlen(s);
  w.commit(put_string(w.reserve(6 * n + 2), reinterpret_cast<const uint8_t*>(s), n));
}

char* ItemText::begin_item(size_t room) {
  char* p = w_->reserve(room + 8);
  // The comma goes before an item, so nothing need be known about what follows. The count also
  // answers any().
  if (items_++ > 0) *p++ = ',';
  *p++ = '\n';
  return put_indent(p, 4);
}

char* ItemText::begin_raw_event(size_t room) {
  char* p = w_->reserve(room + 16);
  // Relies on open_raw having set the flag; otherwise a new list would start with a comma.
  if (!raw_first_) *p++ = ',';
  raw_first_ = false;
  *p++ = '\n';
  return put_indent(p, 8);
}

void ItemText::f8_item(int64_t n) {
  char* p = begin_item(16 + kIntRoom);
  p = put(p, "{\"f8\": ");
  p = put_int(p, n);
  *p++ = '}';
  w_->commit(p);
}

void ItemText::open_raw() {
  char* p = begin_item(32);
  w_->commit(put(p, "{\n      \"raw\": ["));
  raw_open_ = true;
  raw_first_ = true;
}

void ItemText::close_raw() {
  char* p = w_->reserve(32);
  // A raw list with no events closes on the same line, as [].
  if (!raw_first_) p = put_indent(put(p, "\n"), 6);
  w_->commit(put(p, "]\n    }"));
  raw_open_ = false;
}

void ItemText::raw_f8(int64_t n) {
  char* p = begin_raw_event(16 + kIntRoom);
  p = put(p, "{\"f8\": ");
  p = put_int(p, n);
  *p++ = '}';
  w_->commit(p);
}

void ItemText::raw_events(const uint8_t* s, size_t n) {
  const uint8_t* end = s + n;
  while (s < end) {
    // Runs are taken here because the table's F8 entry writes a fixed count of 1. A run split over
    // two calls gives two events.
    if (*s == 0xF8) {
      int64_t run = 0;
      while (s < end && *s == 0xF8) {
        ++run;
        ++s;
      }
      raw_f8(run);
      continue;
    }
    char* p = begin_raw_event(kEventRoom);
    int length = 0;
    p = put_raw_event(p, s, length);
    w_->commit(p);
    s += length;
  }
}

void ItemText::raw_unfinished(const uint8_t* e, int n) {
  char* p = begin_raw_event(32 + 3 * static_cast<size_t>(n));
  p = put(p, "{\"unfinished\": \"");
  p = put_hex_pairs(p, e, static_cast<size_t>(n));
  w_->commit(put(p, "\"}"));
}

const uint8_t* ItemText::track_body(const uint8_t* s, int indent) {
  Writer& w = *w_;
  char* p = w.reserve(64);
  p = put_indent(p, indent);
  w.commit(put(p, "\"events\": ["));
  int64_t at = 0;
  bool first = true;
  for (;;) {
    // No end is passed in, so the bytes must contain an F2 where an event would start; that byte
    // ends the loop.
    const uint8_t status = *s;
    if (status == 0xF2) break;
    p = w.reserve(kEventLineRoom);
    if (!first) *p++ = ',';
    first = false;
    *p++ = '\n';
    p = put_indent(p, indent + 2);
    // F8 bytes do not move the time: the run is one line at the current time, and the next event
    // has the same one.
    if (status == 0xF8) {
      int64_t run = 0;
      for (; *s == 0xF8; ++s) ++run;  // a held track ends in its track end
      p = put(p, "{\"at\": ");
      p = put_int(p, at);
      p = put(p, ", \"f8\": ");
      p = put_int(p, run);
      *p++ = '}';
    } else {
      int length = 0;
      p = put_event_at(p, s, at, length);
      s += length;
    }
    w.commit(p);
  }
  p = w.reserve(64 + kIntRoom);
  if (!first) p = put_indent(put(p, "\n"), indent);
  p = put_indent(put(p, "],\n"), indent);
  p = put(p, "\"end\": ");
  // The sum of the track's deltas, since the time started at 0.
  p = put_int(p, at);
  *p++ = '\n';
  w.commit(p);
  return s + 1;
}

void ItemText::pattern_item(const uint8_t* s, size_t n, const uint8_t* tracks) {
  const uint8_t* end = s + n;
  Writer& w = *w_;
  char* p = begin_item(400);
  p = put(p, "{\n      \"pattern\": ");
  p = put_int(p, s[1]);
  p = put(p, ",\n      \"beat\": [");
  p = put_int(p, s[2]);
  p = put(p, ", ");
  p = put_int(p, s[3]);
  p = put(p, "],\n      \"bars\": ");
  p = put_int(p, s[4]);
  // One byte outside 0x20 to 0x7E sends the whole name to the hex member, so a reader finds either
  // "name" or "name_bytes", not both.
  if (printable(s + 5, 8)) {
    p = put(p, ",\n      \"name\": ");
    p = put_string(p, s + 5, 8);
  } else {
    p = put(p, ",\n      \"name_bytes\": \"");
    p = put_hex_pairs(p, s + 5, 8);
    *p++ = '"';
  }
  p = put(p, ",\n      \"voices\": [");
  for (int t = 0; t < 4; ++t) {
    if (t > 0) p = put(p, ", ");
    p = put_int(p, s[21 + t]);
  }
  // The pointer bytes 13 to 20 are left out of the object; bytes 25 to 30 are kept as hex.
  p = put(p, "],\n      \"unknown\": \"");
  p = put_hex_pairs(p, s + 25, 6);
  p = put(p, "\",\n      \"tempo\": ");
  p = put_int(p, s[31]);
  w.commit(put(p, ",\n      \"tracks\": ["));

  s += events::kPatternHeaderBytes;
  bool first = true;
  int k = 0;
  // Each pass starts at an F8 run or at a track start, and track_body hands back the position just
  // after the track's F2.
  while (s < end && *s != 0xF1) {
    p = w.reserve(128);
    if (!first) *p++ = ',';
    first = false;
    p = put_indent(put(p, "\n"), 8);
    if (*s == 0xF8) {
      int64_t run = 0;
      for (; *s == 0xF8; ++s) ++run;  // a held pattern ends in its pattern end
      p = put(p, "{\"f8\": ");
      p = put_int(p, run);
      *p++ = '}';
      w.commit(p);
      continue;
    }
    p = put(p, "{\n          \"track\": \"");
    // k advances for track starts and not for F8 runs, so tracks needs one entry, from 0 to 3, for
    // each track start in the stretch.
    std::memcpy(p, kTrackNames[tracks[k++]], 2);
    p = put(p + 2, "\",\n          \"code\": ");
    p = put_int(p, s[1]);
    w.commit(put(p, ",\n"));
    s = track_body(s + 2, 10);
    p = w.reserve(16);
    w.commit(put(put_indent(p, 8), "}"));
  }
  p = w.reserve(32);
  if (!first) p = put_indent(put(p, "\n"), 6);
  w.commit(put(p, "]\n    }"));
}

void ItemText::song_item(const uint8_t* s, size_t n) {
  (void)n;  // a held song track ends in its track end
  char* p = begin_item(64 + 2 * kIntRoom);
  p = put(p, "{\n      \"song\": ");
  // The high four bits hold the song and the low four the track, both counted from 0 and shown
  // from 1: 0x2A gives song 3, track 11.
  p = put_int(p, s[1] / 16 + 1);
  p = put(p, ",\n      \"track\": ");
  p = put_int(p, s[1] % 16 + 1);
  w_->commit(put(p, ",\n"));
  track_body(s + 2, 6);
  p = w_->reserve(16);
  w_->commit(put(put_indent(p, 4), "}"));
}

}  // namespace vek::json
