// Time position, gate, duration, note, drum and chord columns.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>

#include "capture.h"
#include "sequence.h"

using namespace vekfix;

namespace {

struct Written {
  std::string out, err;
  int status;  // 1000 when the writer did not end the run
};

// Each call gets a Capture of its own, so neither text nor run state carries over from one table
// row to the next. Mode and output flag are set before the writer runs, because the writers pick
// their form, or silence, from them. The status is the one the run ended with, or 1000 when the
// writer simply returned.
Written write_with(int16_t mode, int16_t out_on, const std::function<void(vek::RunState&)>& f) {
  Capture cap;
  cap.rs().list_mode = mode;
  cap.rs().out_on = out_on;
  int status = cap.ends_with([&] { f(cap.rs()); });
  return {cap.out(), cap.err(), status};
}

// Runs with output on and sets the tick count inside the callback, on the same state the writer
// reads. Error text and status are dropped here, so a caller that cares about them has to use
// write_with itself.
std::string position(int16_t mode, int64_t ticks) {
  return write_with(mode, 1,
                    [&](vek::RunState& rs) {
                      rs.ticks = ticks;
                      vek::print_time_position(rs);
                    })
      .out;
}

}  // namespace

// There are 24 ticks to a beat and 96 to a bar; bars and beats are numbered from 1, ticks from 0.
// So 100 ticks is one bar plus 4, giving 002-1-04, and 32767 is 341 bars plus 31, giving bar 342,
// beat 2, tick 7. The SC text counts 48 to the beat and doubles the last field, here to 014. Bars
// are padded to three digits but may grow to four.
TEST(TimePosition, Table) {
  struct Case {
    int64_t ticks;
    const char *listing, *sc, *qyt;
  } cases[] = {
      {0, " 001-1-00 ", " 001|1|000 ", " 001|1|000 "},
      {23, " 001-1-23 ", " 001|1|046 ", " 001|1|023 "},
      {24, " 001-2-00 ", " 001|2|000 ", " 001|2|000 "},
      {95, " 001-4-23 ", " 001|4|046 ", " 001|4|023 "},
      {96, " 002-1-00 ", " 002|1|000 ", " 002|1|000 "},
      {100, " 002-1-04 ", " 002|1|008 ", " 002|1|004 "},
      {32767, " 342-2-07 ", " 342|2|014 ", " 342|2|007 "},
      // Past 32767 the count keeps going instead of wrapping negative.
      {32768, " 342-2-08 ", " 342|2|016 ", " 342|2|008 "},
      {36855, " 384-4-15 ", " 384|4|030 ", " 384|4|015 "},
      // The last position of three-digit bars and the first of four.
      {96 * 999 - 1, " 999-4-23 ", " 999|4|046 ", " 999|4|023 "},
      {96 * 999, " 1000-1-00 ", " 1000|1|000 ", " 1000|1|000 "},
      {96 * 1000, " 1001-1-00 ", " 1001|1|000 ", " 1001|1|000 "},
      // Past bar 999 the tick within the beat is still doubled in the SC text.
      {96 * 999 + 2 * 24 + 7, " 1000-3-07 ", " 1000|3|014 ", " 1000|3|007 "},
      {96 * 1234 + 3 * 24 + 23, " 1235-4-23 ", " 1235|4|046 ", " 1235|4|023 "},
  };
  // The plain and all-information listings share the dashed form, so both are held to the same
  // column.
  for (const Case& c : cases) {
    EXPECT_EQ(position(vek::LIST_NONE, c.ticks), c.listing) << c.ticks;
    EXPECT_EQ(position(vek::LIST_ALL, c.ticks), c.listing) << c.ticks;
    EXPECT_EQ(position(vek::LIST_SC, c.ticks), c.sc) << c.ticks;
    EXPECT_EQ(position(vek::LIST_QYT, c.ticks), c.qyt) << c.ticks;
  }
}

TEST(TimePosition, ScWritesNothingWhileOff) {
  EXPECT_EQ(write_with(vek::LIST_SC, 0, vek::print_time_position).out, "");
}

// A gate is the plain tick count, at least three digits wide; a duration splits it into beats and
// a rest. For 133 ticks that is 5 beats and 13 over: G133, 5|013 in the QYT text, and 5|026 in the
// SC text, where the rest is doubled. Unlike in a time position, beats start from 0.
TEST(GateAndDuration, Table) {
  struct Case {
    int ticks;
    const char *gate, *qyt, *sc;
  } cases[] = {
      {0, "G000 ", " 0|000 ", " 0|000 "},         {5, "G005 ", " 0|005 ", " 0|010 "},
      {24, "G024 ", " 1|000 ", " 1|000 "},        {30, "G030 ", " 1|006 ", " 1|012 "},
      {133, "G133 ", " 5|013 ", " 5|026 "},       {2047, "G2047 ", " 85|007 ", " 85|014 "},
      {4095, "G4095 ", " 170|015 ", " 170|030 "},
  };
  for (const Case& c : cases) {
    auto gate = [&](vek::RunState& rs) { vek::print_gate(rs, c.ticks); };
    auto duration = [&](vek::RunState& rs) { vek::print_duration(rs, c.ticks); };
    EXPECT_EQ(write_with(vek::LIST_ALL, 1, gate).out, c.gate);
    EXPECT_EQ(write_with(vek::LIST_QYT, 1, duration).out, c.qyt);
    EXPECT_EQ(write_with(vek::LIST_SC, 1, duration).out, c.sc);
    EXPECT_EQ(write_with(vek::LIST_SC, 0, duration).out, "");
    EXPECT_EQ(write_with(vek::LIST_SC, 0, gate).out, "");
  }
}

// The octave is the note number divided by 12, less 2, so 60 is C3 and 59 is the B2 below it. A
// sharp gets one trailing blank fewer than a natural, which keeps C3 and C#3 equally wide; a minus
// sign in the octave still widens the text.
TEST(NoteNames, Table) {
  struct Case {
    int note;
    const char* text;
  } cases[] = {{0, "   C-2   "}, {11, "   B-2   "}, {12, "   C-1   "}, {13, "   C#-1  "},
               {24, "   C0   "}, {59, "   B2   "},  {60, "   C3   "},  {61, "   C#3  "},
               {66, "   F#3  "}, {70, "   A#3  "},  {127, "   G8   "}};
  for (const Case& c : cases) {
    Written w =
        write_with(vek::LIST_NONE, 1, [&](vek::RunState& rs) { vek::print_note_name(rs, c.note); });
    EXPECT_EQ(w.out, c.text) << c.note;
    EXPECT_EQ(w.status, 1000);
  }
  EXPECT_EQ(
      write_with(vek::LIST_SC, 0, [](vek::RunState& rs) { vek::print_note_name(rs, 60); }).out, "");
}

// Dividing -1 by 12 leaves a remainder of -1, which has no pitch name. The three leading blanks
// are already out when the pitch is tested, so they stay in the output while the message goes to
// the error text.
TEST(NoteNames, NegativePitchClassIsAKeyDataError) {
  Written w =
      write_with(vek::LIST_NONE, 1, [](vek::RunState& rs) { vek::print_note_name(rs, -1); });
  EXPECT_EQ(w.out, "   ");
  EXPECT_EQ(w.err, "\nKEY DATA ERROR ( -1 )\n");
  EXPECT_EQ(w.status, -1);
}

TEST(DrumNames, WholeTable) {
  // Two runs of names, C1 to C2 and C3 to C4; every other number, negative
  // ones too, is written as "?(%d)? ".
  static const char* const kLow[] = {"BD1   ", "BD2   ", "SD1   ", "SD2   ", "TomL  ",
                                     "TomM  ", "TomH  ", "Clps  ", "Csh   ", "Rim   ",
                                     "Ride  ", "HHC   ", "HHO   "};  // 36 to 48
  static const char* const kHigh[] = {"BD3   ", "Cwbl  ", "SD3   ", "SD4   ", "CngL  ",
                                      "CngH  ", "CngM  ", "AggL  ", "AggH  ", "TmbL  ",
                                      "TmbH  ", "HH2   ", "Shkr  "};  // 60 to 72
  // The loop below reaches offsets 0 to 12 in both tables, so a name lost from either list must
  // stop the build instead of causing a read past the end.
  static_assert(std::size(kLow) == 13 && std::size(kHigh) == 13);
  auto drum = [](int16_t mode, int16_t out_on, int note) {
    return write_with(mode, out_on, [&](vek::RunState& rs) { vek::print_drum_name(rs, note); }).out;
  };
  for (int n = -5; n < 128; ++n) {
    std::string expected = "   ";
    if (n >= 36 && n <= 48) {
      expected += kLow[n - 36];
    } else if (n >= 60 && n <= 72) {
      expected += kHigh[n - 60];
    } else {
      expected += "?(" + std::to_string(n) + ")? ";
    }
    EXPECT_EQ(drum(vek::LIST_ALL, 1, n), expected) << n;
  }
  EXPECT_EQ(drum(vek::LIST_QYT, 0, 36), "");
}

// Roots 0 to 11 and types 0 to 19 have names. The text grows from left to right: three blanks, the
// root in four columns, the type in six, each number tested just before its name. A bad root
// therefore leaves only the blanks, while type 20 on root 0 leaves the C behind as well.
TEST(ChordNames, TableAndErrors) {
  struct Case {
    int root, type;
    const char *out, *err;
    int status;
  } cases[] = {
      {0, 0, "   C   Major ", "", 1000},
      {1, 13, "   C#  7sus4 ", "", 1000},
      {11, 19, "   B   13    ", "", 1000},
      {6, 6, "   F#  Minor7", "", 1000},
      {12, 0, "   ", "\nKEY DATA ERROR ( r = 12 )\n", -1},
      {15, 25, "   ", "\nKEY DATA ERROR ( r = 15 )\n", -1},  // the root is tested first
      {0, 20, "   C   ", "\nKEY DATA ERROR ( c = 20 )\n", -1},
      {-1, 0, "   ", "\nKEY DATA ERROR ( r = -1 )\n", -1},
      {3, 31, "   D#  ", "\nKEY DATA ERROR ( c = 31 )\n", -1},
  };
  for (const Case& c : cases) {
    Written w = write_with(vek::LIST_ALL, 1,
                           [&](vek::RunState& rs) { vek::print_chord_name(rs, c.root, c.type); });
    EXPECT_EQ(w.out, c.out) << c.root << "/" << c.type;
    EXPECT_EQ(w.err, c.err);
    EXPECT_EQ(w.status, c.status);
  }
  // While output is off nothing is tested.
  Written off =
      write_with(vek::LIST_SC, 0, [](vek::RunState& rs) { vek::print_chord_name(rs, 12, 20); });
  EXPECT_EQ(off.out, "");
  EXPECT_EQ(off.status, 1000);
}

TEST(NoteNames, EveryNoteNumberFollowsItsPitchFormat) {
  // "C%d   ", "C#%d  " ...: the pitch, the octave, and blanks after it.
  static const char* const kPitches[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                           "F#", "G",  "G#", "A",  "A#", "B"};
  for (int n = 0; n < 128; ++n) {
    // Note 127, for example, has remainder 7 and quotient 10, which makes G8.
    const std::string pitch = kPitches[n % 12];
    const std::string expected =
        "   " + pitch + std::to_string(n / 12 - 2) + (pitch.size() == 2 ? "  " : "   ");
    EXPECT_EQ(
        write_with(vek::LIST_QYT, 1, [&](vek::RunState& rs) { vek::print_note_name(rs, n); }).out,
        expected)
        << n;
  }
}
