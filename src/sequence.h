// Sequence decoder: the nibble-paired event stream of the pattern and song
// track blocks, framed into events across block boundaries, and each event
// written in the plain, all-information, SC-like or QYT form.
#pragma once

#include <cstdint>
#include <cstring>

#include "run_state.h"

namespace vek {

constexpr int kMaxDataBytes = kBlockBufferSize / 2;
constexpr int kPatternHeaderLength = 32;

// --- framing ---------------------------------------------------------------

/// 0 to 15 from a raw nibble (00-0F) or an ASCII hex digit (either case);
/// any other byte gives whatever the same rule makes of it. Arithmetic rather
/// than a table, so that unpacking a payload compiles to vector code.
inline uint8_t nibble_value(uint8_t c) {
  const uint8_t letter_gap = c > 0x39 ? 7 : 0;
  return static_cast<uint8_t>(c - letter_gap) & 0x0F;
}
/// One data byte from two raw bytes, the first giving the high four bits.
inline uint8_t decode_nibble_pair(uint8_t first, uint8_t second) {
  return static_cast<uint8_t>(nibble_value(first) << 4 | nibble_value(second));
}
/// Unpacks the current payload into block_size / 2 data bytes (at most
/// kMaxDataBytes) at data.
void unpack_payload(const RunState& rs, uint8_t* data);
/// Data bytes of the event a status byte opens, itself included; 0 when the
/// byte opens no event.
int event_length(uint8_t status);
/// Frames the current sequence block into events and renders each one.
void decode_sequence_block(RunState& rs);

// --- rendering ---------------------------------------------------------------

/// Writes one complete event held in evt_buf; 1 for a pattern track start
/// that matched no track pointer, else 0.
int render_event(RunState& rs, int16_t length);
/// render_event for a listing in `Mode` (plain, all-information, SC or QYT),
/// which the framing of a block chooses once.
template <int16_t Mode>
void render_listed_event(RunState& rs, int16_t length);
/// The line prefix and, where hex is shown, `count` event bytes from `offset`.
void hex_column(RunState& rs, int16_t offset, int count);
void print_event_head(RunState& rs, int16_t length);

void list_pattern_header(RunState& rs);
void write_qyt_pattern_header(RunState& rs);
void list_track_pointer(RunState& rs, int track, int offset);
void list_pattern_voice(RunState& rs, const char* label, int offset);
void announce_pattern_track(RunState& rs, int track);

struct SongTrack {
  int song;
  int track;
};
/// Song and track number (both from 0) of a song track code.
inline SongTrack split_nibbles(int code) {
  return {code / 16, code % 16};
}

// --- column formatters ---------------------------------------------------------
// The print_* writers decide from the mode and out_on whether they write. The
// put_* cells under them write at p, which needs kCellRoom bytes of room, and
// return the end; the hot event lines are put together from them in one
// reservation of the listing's buffer.

constexpr size_t kCellRoom = 32;
/// Room for the line prefix, hex column and time position of an event.
constexpr size_t kEventHeadRoom = 96;

/// Chord roots 0 to 11 (four characters) and types 0 to 19 (six), blank-padded.
extern const char* const kChordRoots[12];
extern const char* const kChordTypes[20];

char* put_event_head(RunState& rs, char* p, int16_t length);
/// The time position in the form of the run's mode.
char* put_time_position(RunState& rs, char* p);
char* put_gate(char* p, int ticks);
char* put_duration(char* p, int beats, int rest);
/// Note numbers are taken modulo 128, as the renderer masks them.
char* put_note_name(char* p, int note);
char* put_drum_name(char* p, int note);

/// "%03d" of 0 to 999 in the low three bytes of a word, the first digit lowest.
struct DecimalWords {
  uint32_t word[1000];
  constexpr DecimalWords() : word() {
    for (int v = 0; v < 1000; ++v) {
      word[v] = static_cast<uint32_t>('0' + v / 100) |
                static_cast<uint32_t>('0' + v / 10 % 10) << 8 |
                static_cast<uint32_t>('0' + v % 10) << 16;
    }
  }
};
inline constexpr DecimalWords kDecimalWords{};

/// " %03lld<sep>%lld<sep>%0*lld " of any track time, by printf.
char* put_long_time_position(RunState& rs, char* p, char sep, int tick_width, int tick_scale);

/// The time position as the listing of `Mode` shows it: " 001-1-00 " in the
/// plain and all-information listings, " 001|1|000 " in the SC and QYT
/// texts (the SC text counting 48 ticks per beat), four beats to the bar
/// whatever the time signature. Every event line has one, so the usual
/// case is inline and put together in two words, stored whole: written byte
/// by byte, the text would then have to wait on each byte to be copied on.
template <int16_t Mode>
char* put_time_position_as(RunState& rs, char* p) {
  constexpr bool bars = Mode == LIST_SC || Mode == LIST_QYT;
  constexpr char sep = bars ? '|' : '-';
  constexpr unsigned tick_width = bars ? 3 : 2;
  constexpr uint32_t tick_scale = Mode == LIST_SC ? 2 : 1;
  constexpr uint64_t kShortTicks = 24 * 4 * 999;  // bars under 1000
  if (rs.timebase != 24 || static_cast<uint64_t>(rs.ticks) >= kShortTicks) [[unlikely]] {
    return put_long_time_position(rs, p, sep, static_cast<int>(tick_width),
                                  static_cast<int>(tick_scale));
  }
  const uint32_t t = static_cast<uint32_t>(rs.ticks);  // divided by constants
  constexpr uint64_t s = static_cast<uint8_t>(sep);
  const uint64_t head = 0x20 | uint64_t{kDecimalWords.word[t / 96 + 1]} << 8 | s << 32 |
                        uint64_t{'1' + t / 24 % 4} << 40 | s << 48;
  // "%03d" of the tick, its leading zero dropped for a width of two, then the blank.
  const uint64_t tail =
      uint64_t{kDecimalWords.word[tick_scale * (t % 24)]} >> (8 * (3 - tick_width)) |
      uint64_t{0x20} << (8 * tick_width);
  const uint64_t low = head | tail << 56;
  const uint64_t high = tail >> 8;
  std::memcpy(p, &low, 8);
  std::memcpy(p + 8, &high, 8);
  return p + 8 + tick_width;
}

void print_time_position(RunState& rs);
void print_gate(RunState& rs, int ticks);
void print_duration(RunState& rs, int ticks);
void print_note_name(RunState& rs, int note);
void print_drum_name(RunState& rs, int note);
void print_chord_name(RunState& rs, int root, int type);

}  // namespace vek
