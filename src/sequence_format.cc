// The columns of an event line: time position, gate, duration, and the note,
// drum and chord names. Each decides from the mode and out_on whether it writes.
#include <cstdint>
#include <cstring>

#include "sequence.h"

namespace vek {

// Every entry is exactly four characters, blanks included, because print_chord_name writes four
// bytes without looking for an end. A new name must keep that width.
const char* const kChordRoots[12] = {"C   ", "C#  ", "D   ", "D#  ", "E   ", "F   ",
                                     "F#  ", "G   ", "G#  ", "A   ", "A#  ", "B   "};
// Six characters each, for the same reason: the writer takes a fixed six.
const char* const kChordTypes[20] = {"Major ", "add9  ", "Minor ", "madd9 ", "7     ",
                                     "9     ", "Minor7", "Minor9", "Major7", "Major9",
                                     "6     ", "69    ", "sus4  ", "7sus4 ", "dim   ",
                                     "7-5   ", "aug   ", "7+5   ", "11    ", "13    "};

namespace {

constexpr const char* kPitchNames[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                         "F#", "G",  "G#", "A",  "A#", "B"};

constexpr const char* kDrumsLow[13] = {  // notes 36 to 48
    "BD1   ", "BD2   ", "SD1   ", "SD2   ", "TomL  ", "TomM  ", "TomH  ",
    "Clps  ", "Csh   ", "Rim   ", "Ride  ", "HHC   ", "HHO   "};
constexpr const char* kDrumsHigh[13] = {  // notes 60 to 72
    "BD3   ", "Cwbl  ", "SD3   ", "SD4   ", "CngL  ", "CngH  ", "CngM  ",
    "AggL  ", "AggH  ", "TmbL  ", "TmbH  ", "HH2   ", "Shkr  "};

// The name column of every note number 0 to 127 as the renderer writes it,
// three blanks and the name: "   C3   ", "   C#-1  ", "   BD1   ", "   ?(35)? ".
struct NameCell {
  // Bytes of text that count. The longest cell, "   ?(127)? ", takes 11, so all fit in the 15.
  uint8_t length = 0;
  char text[15] = {};
};
struct NameCells {
  NameCell note[128];
  NameCell drum[128];
  constexpr NameCells() : note(), drum() {
    for (int n = 0; n < 128; ++n) {
      NameCell& c = note[n];
      int at = 0;
      for (; at < 3; ++at) c.text[at] = ' ';
      const char* pitch = kPitchNames[n % 12];
      for (int i = 0; pitch[i] != '\0'; ++i) c.text[at++] = pitch[i];
      // Note 60 gives 60 / 12 - 2 = 3, so it is C3. Notes 0 to 23 come out negative and note 127
      // gives 8, so one digit is enough.
      const int octave = n / 12 - 2;
      if (octave < 0) c.text[at++] = '-';
      c.text[at++] = static_cast<char>('0' + (octave < 0 ? -octave : octave));
      // A sharp gets one blank less, so C3 and C#3 end in the same column; a minus sign still
      // widens the cell by one.
      for (int pad = pitch[1] == '#' ? 2 : 3; pad > 0; --pad) c.text[at++] = ' ';
      c.length = static_cast<uint8_t>(at);

      NameCell& d = drum[n];
      for (at = 0; at < 3; ++at) d.text[at] = ' ';
      const char* name = n >= 36 && n <= 48   ? kDrumsLow[n - 36]
                         : n >= 60 && n <= 72 ? kDrumsHigh[n - 60]
                                              : nullptr;
      if (name != nullptr) {
        for (int i = 0; i < 6; ++i) d.text[at++] = name[i];
      } else {  // "?(%d)? "
        d.text[at++] = '?';
        d.text[at++] = '(';
        if (n >= 100) d.text[at++] = static_cast<char>('0' + n / 100);
        // For 105 this is 105 / 10 % 10 = 0, so the inner zero is kept, while notes below 10 get
        // no leading zero.
        if (n >= 10) d.text[at++] = static_cast<char>('0' + n / 10 % 10);
        d.text[at++] = static_cast<char>('0' + n % 10);
        d.text[at++] = ')';
        d.text[at++] = '?';
        d.text[at++] = ' ';
      }
      d.length = static_cast<uint8_t>(at);
    }
  }
};
constexpr NameCells kNameCells{};

char* put_name_cell(char* p, const NameCell& cell) {
  // Copies all 15 bytes whatever the length, so p needs that much room. The caller goes on at p +
  // length, writing over the surplus.
  std::memcpy(p, cell.text, sizeof cell.text);
  return p + cell.length;
}

}  // namespace

char* put_long_time_position(RunState& rs, char* p, char sep, int tick_width, int tick_scale) {
  char text[kCellRoom];
  const long long q = rs.ticks / rs.timebase;
  // Scaled after the remainder is taken, so the beat is unaffected. With timebase 24, 250 ticks
  // are q = 10 and tick 10, or 20 at scale 2; the line below makes that measure 3, beat 3.
  const long long tick = tick_scale * (rs.ticks % rs.timebase);
  const int n = std::snprintf(text, sizeof text, " %03lld%c%lld%c%0*lld ", q / 4 + 1, sep,
                              q % 4 + 1, sep, tick_width, tick);
  std::memcpy(p, text, sizeof text);
  return p + n;
}

char* put_time_position(RunState& rs, char* p) {
  switch (rs.list_mode) {
    case LIST_SC:
      return put_time_position_as<LIST_SC>(rs, p);
    case LIST_QYT:
      return put_time_position_as<LIST_QYT>(rs, p);
    default:
      return put_time_position_as<LIST_NONE>(rs, p);
  }
}

void print_time_position(RunState& rs) {
  // Only the SC text is gated here; the other modes write the time position even while output is
  // off.
  if (rs.list_mode == LIST_SC && rs.out_on != 1) return;
  rs.out.commit(put_time_position(rs, rs.out.reserve(kCellRoom)));
}

char* put_long_gate(char* p, int ticks) {
  return p + std::snprintf(p, kCellRoom, "G%03d ", ticks);
}

char* put_long_duration(char* p, int beats, int rest) {
  return p + std::snprintf(p, kCellRoom, " %d|%03d ", beats, rest);
}

char* put_note_name(char* p, int note) {
  // The mask keeps the index inside the table, but 128 would show as note 0, so print_note_name
  // tests the range before calling.
  return put_name_cell(p, kNameCells.note[note & 0x7F]);
}

char* put_drum_name(char* p, int note) {
  return put_name_cell(p, kNameCells.drum[note & 0x7F]);
}

void print_gate(RunState& rs, int ticks) {
  if (rs.out_on == 1) rs.out.commit(put_gate(rs.out.reserve(kCellRoom), ticks));
}

void print_duration(RunState& rs, int ticks) {
  const int beats = ticks / rs.timebase;
  const int rest = ticks % rs.timebase;
  // QYT writes whatever out_on says. At timebase 24, 30 ticks are 1 beat and 6, written with 006
  // here and with 012 in the branch below.
  if (rs.list_mode == LIST_QYT) {
    rs.out.commit(put_duration(rs.out.reserve(kCellRoom), beats, rest));
  } else if (rs.out_on == 1) {
    rs.out.commit(put_duration(rs.out.reserve(kCellRoom), beats, 2 * rest));  // 48 ticks a beat
  }
}

void print_note_name(RunState& rs, int note) {
  if (rs.out_on != 1) return;
  if (note >= 0 && note < 128) {
    rs.out.commit(put_note_name(rs.out.reserve(kCellRoom), note));
    return;
  }
  rs.out.text("   ");
  const int octave = note / 12 - 2;
  const int pitch = note % 12;
  // The remainder of a negative note can be negative, -1 for note -1, so this must come before
  // pitch is used as an index.
  if (pitch < 0) fatal(rs, -1, "\nKEY DATA ERROR ( %d )\n", pitch);
  // Names are five characters with a one-digit octave: "C3   ", "C#3  ".
  const bool sharp = kPitchNames[pitch][1] == '#';
  rs.out.write(kPitchNames[pitch], sharp ? 2 : 1);
  rs.out.dec(octave);
  rs.out.write("   ", sharp ? 2 : 3);
}

void print_drum_name(RunState& rs, int note) {
  if (rs.out_on != 1) return;
  if (note >= 0 && note < 128) {
    rs.out.commit(put_drum_name(rs.out.reserve(kCellRoom), note));
    return;
  }
  // Same form as the table's cells for unnamed drums, so numbers outside 0 to 127 look alike.
  rs.out.printf("   ?(%d)? ", note);
}

void print_chord_name(RunState& rs, int root, int type) {
  if (rs.out_on != 1) return;
  rs.out.text("   ");
  // As unsigned, a negative root becomes huge, so one compare covers both ends.
  // render_musical_event masks to 0 to 15, so 12 to 15 do arrive here.
  if (static_cast<unsigned>(root) > 11) fatal(rs, -1, "\nKEY DATA ERROR ( r = %d )\n", root);
  rs.out.write(kChordRoots[root], 4);
  // Tested after the root is written, so a bad type, such as 20 to 31 from the five-bit mask,
  // leaves the root in the output ahead of the error.
  if (static_cast<unsigned>(type) > 19) fatal(rs, -1, "\nKEY DATA ERROR ( c = %d )\n", type);
  rs.out.write(kChordTypes[type], 6);
}

}  // namespace vek
