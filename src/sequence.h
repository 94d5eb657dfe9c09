// Sequence decoder: the nibble-paired event stream of the pattern and song
// track blocks, framed into events across block boundaries, and each event
// written in the plain, all-information, SC-like or QYT form.
#pragma once

#include <cstdint>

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
char* put_time_position(RunState& rs, char* p);
char* put_gate(char* p, int ticks);
char* put_duration(char* p, int beats, int rest);
/// Note numbers are taken modulo 128, as the renderer masks them.
char* put_note_name(char* p, int note);
char* put_drum_name(char* p, int note);

void print_time_position(RunState& rs);
void print_gate(RunState& rs, int ticks);
void print_duration(RunState& rs, int ticks);
void print_note_name(RunState& rs, int note);
void print_drum_name(RunState& rs, int note);
void print_chord_name(RunState& rs, int root, int type);

}  // namespace vek
