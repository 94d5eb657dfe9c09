// Sequence decoder: the nibble-paired event stream of the pattern and song
// track blocks, framed into events across block boundaries, and each event
// written in the plain, all-information, SC-like or QYT form.
#pragma once

#include <bit>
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
/// decode_sequence_block for a listing in `Mode` (plain, all-information, SC
/// or QYT), chosen once a block, its renderer inlined into the loop.
template <int16_t Mode>
void frame_listing_block(RunState& rs);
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
char* put_long_gate(char* p, int ticks);
char* put_long_duration(char* p, int beats, int rest);
/// "G%03d " of a gate (inline: on every note line).
inline char* put_gate(char* p, int ticks) {
  if (ticks < 0 || ticks >= 1000000) [[unlikely]]
    return put_long_gate(p, ticks);
  *p++ = 'G';
  p = Writer::put_number(p, ticks, 3);
  *p = ' ';
  return p + 1;
}
/// " %d|%03d " of a length in beats and ticks (inline: on every note line).
inline char* put_duration(char* p, int beats, int rest) {
  if (beats < 0 || beats >= 1000000 || rest < 0 || rest >= 1000) [[unlikely]] {
    return put_long_duration(p, beats, rest);
  }
  *p++ = ' ';
  p = Writer::put_number(p, beats, 1);
  *p++ = '|';
  p = Writer::put_digits(p, rest, 3);
  *p = ' ';
  return p + 1;
}
/// Note numbers are taken modulo 128, as the renderer masks them.
char* put_note_name(char* p, int note);
char* put_drum_name(char* p, int note);

/// " %03lld<sep>%lld<sep>%0*lld " of any track time, by printf.
char* put_long_time_position(RunState& rs, char* p, char sep, int tick_width, int tick_scale);

// The event columns are put together in words, first character lowest.
static_assert(std::endian::native == std::endian::little,
              "columns are stored as little-endian words");

/// The part of a short time position after the bar, "<sep>%d<sep>%0*d ",
/// for each of the 96 ticks of a bar, in the order it is stored.
template <int16_t Mode>
struct BarTails {
  static constexpr bool kBars = Mode == LIST_SC || Mode == LIST_QYT;
  static constexpr unsigned kTickWidth = kBars ? 3 : 2;
  uint64_t tail[96];
  constexpr BarTails() : tail() {
    const uint64_t sep = kBars ? '|' : '-';
    const unsigned scale = Mode == LIST_SC ? 2 : 1;
    for (unsigned t = 0; t < 96; ++t) {
      const unsigned tick = scale * (t % 24);
      uint64_t v = sep | uint64_t{'1' + t / 24} << 8 | sep << 16;
      unsigned at = 24;
      if (kTickWidth == 3) {
        v |= uint64_t{'0' + tick / 100} << at;
        at += 8;
      }
      v |= uint64_t{'0' + tick / 10 % 10} << at | uint64_t{'0' + tick % 10} << (at + 8) |
           uint64_t{' '} << (at + 16);
      tail[t] = v;
    }
  }
};
template <int16_t Mode>
inline constexpr BarTails<Mode> kBarTails{};

/// The time position as the listing of `Mode` shows it: " 001-1-00 " in the
/// plain and all-information listings, " 001|1|000 " in the SC and QYT
/// texts (the SC text counting 48 ticks per beat), four beats to the bar
/// whatever the time signature. Every event line has one, so the usual
/// case is inline, from tables, and put together in two words, stored
/// whole: written byte by byte, the text would then have to wait on each
/// byte to be copied on.
template <int16_t Mode>
[[gnu::always_inline]] inline char* put_time_position_as(RunState& rs, char* p) {
  constexpr BarTails<Mode> const& tails = kBarTails<Mode>;
  constexpr uint64_t kShortTicks = 24 * 4 * 999;  // bars under 1000
  if (rs.timebase != 24 || static_cast<uint64_t>(rs.ticks) >= kShortTicks) [[unlikely]] {
    return put_long_time_position(rs, p, tails.kBars ? '|' : '-',
                                  static_cast<int>(tails.kTickWidth), Mode == LIST_SC ? 2 : 1);
  }
  const uint32_t t = static_cast<uint32_t>(rs.ticks);
  const uint32_t bar = t / 96;  // divided by a constant
  const uint64_t tail = tails.tail[t - 96 * bar];
  const uint64_t low = 0x20 | uint64_t{kDecimalWords.word[bar + 1]} << 8 | tail << 32;
  const uint64_t high = tail >> 32;
  std::memcpy(p, &low, 8);
  std::memcpy(p + 8, &high, 8);
  return p + 8 + tails.kTickWidth;
}

void print_time_position(RunState& rs);
void print_gate(RunState& rs, int ticks);
void print_duration(RunState& rs, int ticks);
void print_note_name(RunState& rs, int note);
void print_drum_name(RunState& rs, int note);
void print_chord_name(RunState& rs, int root, int type);

}  // namespace vek
