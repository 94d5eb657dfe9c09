/*
 * Prints song, setup and sequence blocks from rs.blk_buf, either as a readable listing or as text
 * commands that begin with @, and converts voice numbers and beat bytes for both the listing and
 * other callers. The functions that take bytes from a block move rs.stream_pos along through
 * advance. In the listing the count goes on even when rs.out_on is not 1 and the text is left out.
 * Where advance stands relative to line_prefix matters, since the prefix shows the position.
 */
#include "song.h"

#include <cstring>

#include "dump.h"
#include "layout.h"
#include "sequence.h"

namespace vek {

// Indexed by voice number. Each name is padded to exactly 10 characters, which voice_name_cell
// copies without looking for an end.
const char* const voice_names[kVoiceCount] = {
    "Rck Piano ",  // 0
    "E.Piano   ",  // 1
    "Tine Piano",  // 2
    "Clavinet  ",  // 3
    "Rck Organ ",  // 4
    "Organ     ",  // 5
    "Hi Str Ens",  // 6
    "Lo Str Ens",  // 7
    "Brass Ens ",  // 8
    "ElecGuiter",  // 9
    "DistGuiter",  // 10
    "MuteGuiter",  // 11
    "Elec Fork ",  // 12
    "Jazz Bass ",  // 13
    "Pick Bass ",  // 14
    "Slap Bass ",  // 15
    "Syn  Bass ",  // 16
    "Moogy     ",  // 17
    "Marimba   ",  // 18
    "Vibes     ",  // 19
    "Xylophne  ",  // 20
    "SynBrassPD",  // 21
    "SynStrinPD",  // 22
    "Syn Comp  ",  // 23
    "Bowed Bell",  // 24
    "Parc Comp ",  // 25
    "Trumpet   ",  // 26
    "Breathy   ",  // 27
    "Syn Lead 1",  // 28
    "Syn Lead 2",  // 29
    "Drums     ",  // 30
    "Voice OFF ",  // 31
    "VVVVVVVVVV",  // 32
    "VVVVVVVVVV",  // 33
    "VVVVVVVVVV",  // 34
};

namespace {

// In the order of the voice bytes in the song block; padded to one width so that the two columns
// line up.
const char* const kTrackLabels[8] = {"TRK 1  ", "TRK 2  ", "TRK 3  ", "TRK 4  ",
                                     "CHO 1  ", "CHO 2  ", "BASS   ", "RHYTHM "};
// Each column is eight characters with its border, the same width as the value and pan cells.
const char* const kSeparator = " -------+-------+-------+-------+-------+-------+-------+-------";

// The measure map is the last part listed, so its end is the number of bytes the listing accounts
// for.
constexpr int kListedSongBytes = layout::kSongMeasuresAt + layout::kSongMeasures;  // 332

void advance(RunState& rs, int n) {
  rs.stream_pos = add_pos(rs.stream_pos, n);
}

void print_indent(RunState& rs) {
  // Only the all-information listing indents, and it does so regardless of out_on.
  if (rs.list_mode == LIST_ALL) rs.out.text("          ");
}

// left is the block size less the bytes accounted for. A block of 330 bytes against 332 gives -2,
// which is reported; the position is moved by left in either case, backwards when it is negative.
void report_byte_count(RunState& rs, int left) {
  if (left < 0) rs.err.printf("byte count have error. ( %d )\n", left);
  advance(rs, left);
}

// One row of the track table: the separator above it, then the prefix and a
// cell per track, each byte counted as it is taken.
void print_value_row(RunState& rs, const uint8_t* values, int count, const char* tail, bool pans) {
  const bool on = rs.out_on == 1;
  print_indent(rs);
  if (on) rs.out.puts(kSeparator);
  // Called before any cell is counted, so the prefix shows where the row's bytes begin.
  line_prefix(rs, 0);
  if (on) rs.out.text("|");
  for (int t = 0; t < count; ++t) {
    advance(rs, 1);
    if (pans) {
      print_pan_cell(rs, values[t]);
    } else if (on) {
      rs.out.printf("   %03d |", values[t]);
    }
  }
  if (on) rs.out.puts(tail);
}

void print_measure_map(RunState& rs, const uint8_t* map) {
  if (rs.out_on != 1) return;
  for (int m = 1; m <= layout::kSongMeasures; ++m) {
    const uint8_t beat = map[m - 1];
    // Equal neighbours form one run, and a line is printed per run. If measures 1 to 4 are 4/4 and
    // 5 starts 3/4, the first line reads 4/4 from 001 to 004 and is closed only when measure 5
    // differs.
    if (m > 1 && beat == map[m - 2]) continue;
    if (m > 1) rs.out.printf(" - ( %03d )\n", m - 1);
    rs.out.text("       ");
    print_measure_beat(rs, beat);
    rs.out.printf(" = mesure ( %03d )", m);
  }
  // The last run has no differing measure after it to close it.
  rs.out.printf(" - ( %03d )\n", layout::kSongMeasures);
}

}  // namespace

// Fills the cell with exactly 10 characters and a terminator, for a voice outside the table too.
void voice_name_cell(int voice, char (&cell)[11]) {
  if (voice >= 0 && voice < kVoiceCount) {
    std::memcpy(cell, voice_names[voice], 10);
    cell[10] = '\0';
    return;
  }
  // Voice 40 gives "?(40)?" and four spaces; snprintf cuts a longer number to 10 characters, and
  // then no padding is added.
  std::snprintf(cell, sizeof cell, "?(%d)?", voice);
  size_t used = std::strlen(cell);
  std::memset(cell + used, ' ', 10 - used);
  cell[10] = '\0';
}

void print_voice_name(RunState& rs, int voice) {
  if (rs.out_on != 1) return;
  char cell[11];
  voice_name_cell(voice, cell);
  rs.out.write(cell, 10);
  rs.out.text("    ");
}

void print_voice_cell(RunState& rs, const char* label, int voice) {
  if (rs.out_on == 1) rs.out.printf("%s= ( %02d ) ", label, voice);
  print_voice_name(rs, voice);
}

void print_pan_cell(RunState& rs, int pan) {
  if (rs.out_on != 1) return;
  // 0 is left and 2 is right; 1 and any other value show as centre.
  rs.out.puts(pan == 0 ? " L     |" : pan == 2 ? "     R |" : "   C   |");
}

// Splits a beat byte into its time signature; on false both outputs are left as they were. 28 has
// 4 in its low bits, so the denominator is 4 and (28 + 8) >> 3 gives 4: 4/4. 32 has 0 there, so
// the denominator is 2 and 32 >> 3 gives 4: 4/2.
bool measure_beat(int beat_byte, int& numerator, int& denominator) {
  // 0 must be refused here, or its low bits would make it 0/2.
  if (beat_byte == 0 || beat_byte > 127) return false;
  switch (beat_byte & 7) {
    case 1:
      denominator = 16;
      break;
    case 2:
      denominator = 8;
      break;
    case 4:
      denominator = 4;
      break;
    case 0:
      denominator = 2;
      break;
    default:
      return false;
  }
  // A half-note denominator carries into bit 3, so the numerator is not offset.
  numerator = denominator == 2 ? beat_byte >> 3 : (beat_byte + 8) >> 3;
  return true;
}

void print_measure_beat(RunState& rs, int beat_byte) {
  if (rs.out_on != 1) return;
  int numerator = 0;
  int denominator = 0;
  if (!measure_beat(beat_byte, numerator, denominator)) {
    rs.out.text("M_ERR");
    return;
  }
  rs.out.printf("%2d/%2d", numerator, denominator);
}

// The inverse of measure_beat, or -1 for a time signature a beat byte cannot hold. 3/4 gives 2 <<
// 3 | 4 = 20.
int measure_beat_byte(int numerator, int denominator) {
  // 16 / denominator in bits 0 to 2, the numerator less one above them; a
  // half-note denominator has 0 there and the numerator itself above.
  switch (denominator) {
    case 2:
      // The limit is 15 because 16 << 3 is 128, above the 127 that measure_beat accepts.
      return numerator >= 1 && numerator <= 15 ? numerator << 3 : -1;
    case 4:
    case 8:
    case 16:
      return numerator >= 1 && numerator <= 16 ? (numerator - 1) << 3 | 16 / denominator : -1;
    default:
      return -1;
  }
}

void print_setup_field(RunState& rs, const char* label, int value) {
  line_prefix(rs, 0);
  if (rs.out_on == 1) rs.out.printf("%s = %02X      ( %d )", label, value, value);
}

// Lists the song block in the order tempo, voices, pitch bend, volumes, pans and measure map. Each
// part advances by the bytes it shows, so parts cannot be moved without changing the positions
// printed.
void list_song_header(RunState& rs) {
  const uint8_t* b = rs.blk_buf;
  const bool on = rs.out_on == 1;
  Writer& w = rs.out;

  if (on) w.printf("\n        *** SONG HEADER %d ***", rs.block_no);
  const int tempo = decode_nibble_pair(b[layout::kSongTempoAt], b[layout::kSongTempoAt + 1]);
  line_prefix(rs, 0);
  if (on) w.printf("TEMPO = %d\n", tempo);
  // Counted after the prefix, so the tempo line shows the position of its first byte.
  advance(rs, 2);

  if (on) w.text("        <VOICE>");
  for (int row = 0; row < 4; ++row) {
    line_prefix(rs, 0);
    for (int cell = 0; cell < 2; ++cell) {
      // Two tracks a line: row 3 holds tracks 6 and 7, BASS and RHYTHM.
      const int track = 2 * row + cell;
      advance(rs, 1);
      print_voice_cell(rs, kTrackLabels[track], b[layout::kSongVoicesAt + track]);
    }
  }
  if (on) w.text("\n\n");

  print_indent(rs);
  if (on) w.text("  TRK 1   TRK 2   TRK 3   TRK 4   CHO 1   CHO 2   BASS   DRUM\n");
  // Seven values only; the tail text fills the eighth column.
  print_value_row(rs, b + layout::kSongPitchBendAt, 7, "   -   | PB\n",
                  false);  // no pitch bend for drums
  print_value_row(rs, b + layout::kSongVolumesAt, 8, " VOL\n", false);
  print_value_row(rs, b + layout::kSongPansAt, 8, " PAN\n", true);

  print_indent(rs);
  if (on) {
    w.puts(kSeparator);
    w.text("\n");
  }
  line_prefix(rs, 0);
  if (on) w.text(" BEAT MESURE MAP\n");
  // The whole map is counted at once, as print_measure_map does not touch the position and prints
  // nothing when output is off.
  advance(rs, layout::kSongMeasures);
  print_measure_map(rs, b + layout::kSongMeasuresAt);

  report_byte_count(rs, rs.block_size - kListedSongBytes);
}

// Writes the header once, for block 1; for other blocks it returns without moving the position.
// Unlike the listing it does not look at rs.out_on.
void write_qyt_song_header(RunState& rs) {
  if (rs.block_no != 1) return;
  const uint8_t* b = rs.blk_buf;
  Writer& w = rs.out;
  w.text(kCommentRule);
  w.text(";   <SNGhd>  Header Info.\n");
  w.printf(";     Track No.    : %d\n", rs.block_no);
  w.text(kCommentRule);
  w.printf("@SNGhd %d\n", rs.block_no);
  w.printf("001|1|000 @TIMEBASE %d\n", rs.timebase);
  // beat_code holds the numerator times 100 plus the denominator: 304 gives 3/4.
  w.printf("001|1|000 @BEAT %d/%d\n", rs.beat_code / 100, rs.beat_code % 100);
  w.text("001|1|000 @KEY C Major\n");
  w.printf("001|1|000 @TEMPO %d\n",
           decode_nibble_pair(b[layout::kSongTempoAt], b[layout::kSongTempoAt + 1]));
  advance(rs, 2);
  for (int t = 1; t <= 8; ++t) {
    // Tracks count from 1 in the commands, hence the - 1 in each index from here on.
    advance(rs, 1);
    w.printf("001|1|000 @VOICE %d %d\n", t,
             b[layout::kSongVoicesAt - 1 + t] + 1);  // counted from 1 here
  }
  for (int t = 1; t <= 7; ++t) {
    advance(rs, 1);
    w.printf("001|1|000 @PB %d %d\n", t, b[layout::kSongPitchBendAt - 1 + t]);
  }
  for (int t = 1; t <= 8; ++t) {
    advance(rs, 1);
    w.printf("001|1|000 @VOL %d %d\n", t, b[layout::kSongVolumesAt - 1 + t]);
  }
  for (int t = 1; t <= 8; ++t) {
    advance(rs, 1);
    w.printf("001|1|000 @PAN %d %d\n", t, b[layout::kSongPansAt - 1 + t]);
  }
  w.text("@END\n");
}

// Lists a two-byte click value, nine one-byte fields and then a pattern sequence of varying
// length.
void list_setup(RunState& rs) {
  static const char* const kFieldLabels[9] = {
      "Clock Condition", "SONG REC TYPE",  "PATTERN REC TYPE", "MIDI CONTROL",  "TRANSPOSE   ",
      "SONG REC CH",     "PATTERN REC CH", "CURRENT TRACK",    "PATTERN NUMBER"};
  const uint8_t* b = rs.blk_buf;
  const bool on = rs.out_on == 1;
  Writer& w = rs.out;

  if (on) w.printf("\n*** SETUP DATA %d ***", rs.block_no);
  line_prefix(rs, 0);
  // Low byte first: 10 27 gives hex 2710, 10000.
  const int click = b[0] + 256 * b[1];
  advance(rs, 2);
  // The decimal form is signed, so FFFF is shown as -1.
  if (on) w.printf("Click Condition = %04X    ( %d )", click, static_cast<int16_t>(click));

  // Each field's prefix shows the position after its byte, as the device's
  // own listing did.
  for (int field = 0; field < 9; ++field) {
    advance(rs, 1);
    print_setup_field(rs, kFieldLabels[field], b[2 + field]);
  }

  // The 2 click bytes and 9 fields are already taken. A block shorter than this skips the loop and
  // ends in a negative byte count.
  int taken = 11;
  int entry = 1;
  while (taken < rs.block_size) {
    const uint8_t value = b[taken++];
    advance(rs, 1);
    // The end mark is counted in taken and in the position but not printed. Without one the list
    // runs to the end of the block.
    if (value == 0x46 || value == 0x38) break;  // "F" or "8" ends the list
    line_prefix(rs, 0);
    if (on) w.printf("PATTERN SEQ(%d) = %02X      ( %d )\n", entry, value, value);
    ++entry;
  }
  if (on) w.text("\n");

  // What follows the end mark is skipped by moving the position over it.
  report_byte_count(rs, rs.block_size - taken);
}

// Writes the first 12 bytes of the block as decimal numbers on one line, whatever rs.out_on says,
// and counts each one.
void write_qyt_seqset(RunState& rs) {
  Writer& w = rs.out;
  w.text("\n@SEQset\n@ ");
  for (int i = 0; i < 12; ++i) {
    w.printf("  %d", rs.blk_buf[i]);
    advance(rs, 1);
  }
  w.text("\n@END\n");
}

}  // namespace vek
