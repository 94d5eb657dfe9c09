// Song header and setup blocks: cells, listings, QYT sections and positions.
#include "song.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "capture.h"

using namespace vekfix;

namespace {

// Eight columns of seven dashes, one for each part; the leading blank stands under the first bar
// of a plain row.
const std::string kSep = " -------+-------+-------+-------+-------+-------+-------+-------";

// Copies at most 512 bytes into the block buffer. A shorter payload leaves the rest of the buffer
// as it was, so the tests set block_size to match where it matters.
void load(vek::RunState& rs, const Bytes& payload) {
  std::memcpy(rs.blk_buf, payload.data(), std::min<size_t>(payload.size(), 512));
}

std::string measure_beat(int b) {
  Capture cap;
  vek::print_measure_beat(cap.rs(), b);
  return cap.out();
}

// Lists one header as block 1. The default position 0x10 is that of the first payload in a stream,
// after 16 bytes of message header. Each call also checks that the listing moves stream_pos by the
// whole block size, whatever the mode, so the tests below need not repeat it.
std::string song_listing(int16_t mode, const SongHeader& h, int16_t size = 512,
                         int32_t pos = 0x10) {
  Capture cap;
  cap.rs().list_mode = mode;
  cap.rs().block_no = 1;
  cap.rs().block_size = size;
  cap.rs().stream_pos = pos;
  load(cap.rs(), song_header_payload(h, static_cast<size_t>(size)));
  vek::list_song_header(cap.rs());
  EXPECT_EQ(cap.rs().stream_pos, pos + size);
  return cap.out();
}

// Everything from the map heading on.
std::string map_lines(const SongHeader& h) {
  // The heading with its line feed is 17 characters long, so the result starts at the first run.
  // LIST_NONE keeps position prefixes out of the text.
  std::string out = song_listing(vek::LIST_NONE, h);
  return out.substr(out.find(" BEAT MESURE MAP\n") + 17);
}

}  // namespace

TEST(VoiceNames, WholeTable) {
  // Every name is ten characters, then four blanks; numbers past the table get
  // a marked number instead of a name.
  static const char* const kNames[] = {
      "Rck Piano ", "E.Piano   ", "Tine Piano", "Clavinet  ", "Rck Organ ", "Organ     ",
      "Hi Str Ens", "Lo Str Ens", "Brass Ens ", "ElecGuiter", "DistGuiter", "MuteGuiter",
      "Elec Fork ", "Jazz Bass ", "Pick Bass ", "Slap Bass ", "Syn  Bass ", "Moogy     ",
      "Marimba   ", "Vibes     ", "Xylophne  ", "SynBrassPD", "SynStrinPD", "Syn Comp  ",
      "Bowed Bell", "Parc Comp ", "Trumpet   ", "Breathy   ", "Syn Lead 1", "Syn Lead 2",
      "Drums     ", "Voice OFF ", "VVVVVVVVVV", "VVVVVVVVVV", "VVVVVVVVVV"};
  // Ties the table to the bound of the loop below; 35 is then the first number without a name.
  static_assert(std::size(kNames) == 35);
  auto printed = [](int voice) {
    Capture cap;
    vek::print_voice_name(cap.rs(), voice);
    return cap.out();
  };
  for (int v = 0; v < 35; ++v) EXPECT_EQ(printed(v), std::string(kNames[v]) + "    ") << v;
  // The blanks shrink as the number grows, so that the field stays 14 characters wide like a name
  // with its four blanks: 6 + 8 here, 7 + 7 for 255.
  EXPECT_EQ(printed(35), "?(35)?        ");
  EXPECT_EQ(printed(255), "?(255)?       ");
}

// Voice numbers are padded to two digits and simply grow beyond that, as 100 does. A setup field
// shows its value twice, in hexadecimal and then in decimal.
TEST(Cells, VoicePanAndSetupField) {
  Capture cap;
  vek::RunState& rs = cap.rs();
  vek::print_voice_cell(rs, "TRK 1  ", 5);
  vek::print_voice_cell(rs, "BASS   ", 7);
  vek::print_voice_cell(rs, "RHYTHM ", 100);
  vek::print_voice_cell(rs, "RHYTHM ", 35);
  // Only 0 and 2 show a side; 3 and 255 come out as the centre, just like 1.
  for (int pan : {0, 1, 2, 3, 255}) vek::print_pan_cell(rs, pan);
  vek::print_setup_field(rs, "CURRENT TRACK", 255);
  vek::print_setup_field(rs, "CURRENT TRACK", 0);
  EXPECT_EQ(cap.out(),
            "TRK 1  = ( 05 ) Organ         "
            "BASS   = ( 07 ) Lo Str Ens    "
            "RHYTHM = ( 100 ) ?(100)?       "
            "RHYTHM = ( 35 ) ?(35)?        "
            " L     |   C   |     R |   C   |   C   |"
            "\nCURRENT TRACK = FF      ( 255 )"
            "\nCURRENT TRACK = 00      ( 0 )");
}

// In the SC mode with output off, no cell writes a character. In the full listing the setup field
// still writes its line feed, block number and position, although its label and value stay
// suppressed.
TEST(Cells, NothingWhileOutputIsOffButTheSetupFieldPrefix) {
  Capture cap;
  vek::RunState& rs = cap.rs();
  rs.out_on = 0;
  rs.list_mode = vek::LIST_SC;
  vek::print_voice_cell(rs, "TRK 1  ", 5);
  vek::print_voice_name(rs, 40);
  vek::print_pan_cell(rs, 0);
  vek::print_measure_beat(rs, 28);
  vek::print_setup_field(rs, "SONG REC CH", 3);
  EXPECT_EQ(cap.out(), "");
  rs.list_mode = vek::LIST_ALL;  // the prefix follows its own rule
  rs.block_no = 9;
  rs.stream_pos = 0x10A0;
  vek::print_setup_field(rs, "SONG REC CH", 3);
  EXPECT_EQ(cap.out(), "\n009,10A0 : ");
}

// The expected texts fit one rule: the low three bits choose the denominator and the bits above
// them the numerator. 28 is 3 * 8 + 4, where 4 means quarters and the numerator is 3 + 1. With low
// bits 0 the denominator is 2 and nothing is added, so 32 is 4/2 and 0 has no numerator. 27 leaves
// 3, which matches no denominator, and bytes from 128 up are errors too.
TEST(MeasureBeat, Table) {
  struct Case {
    int byte;
    const char* text;
  } cases[] = {{28, " 4/ 4"},  {26, " 4/ 8"},  {25, " 4/16"}, {32, " 4/ 2"}, {8, " 1/ 2"},
               {120, "15/ 2"}, {124, "16/ 4"}, {12, " 2/ 4"}, {1, " 1/16"},  {0, "M_ERR"},
               {128, "M_ERR"}, {255, "M_ERR"}, {27, "M_ERR"}, {31, "M_ERR"}, {3, "M_ERR"}};
  for (const Case& c : cases) EXPECT_EQ(measure_beat(c.byte), c.text) << c.byte;
}

// The way back, which the JSON document's "beat" takes: every time
// signature the listing shows gives the one byte that shows it, and no other
// numbers give a byte.
TEST(MeasureBeat, ByteOfEveryTimeSignatureShown) {
  // Counts the signatures compared, because the loop skips errors: a printer that gave M_ERR for
  // every byte would otherwise pass without one comparison.
  int shown = 0;
  for (int b = 0; b < 256; ++b) {
    const std::string text = measure_beat(b);
    if (text == "M_ERR") continue;
    ++shown;
    // The text has fixed columns, two for each number with a slash between, and stoi skips the
    // blank that pads a single digit.
    const int numerator = std::stoi(text.substr(0, 2));
    const int denominator = std::stoi(text.substr(3, 2));
    EXPECT_EQ(vek::measure_beat_byte(numerator, denominator), b) << text;
  }
  EXPECT_EQ(shown, 15 + 3 * 16);  // n/2 up to 15/2; n/4, n/8, n/16 up to 16
  // Each pair breaks one limit: a numerator of 0, one past 16, one past 15 for halves, and
  // denominators of 3 and 32.
  for (const auto& [n, d] :
       std::vector<std::pair<int, int>>{{0, 4}, {17, 4}, {16, 2}, {4, 3}, {4, 32}}) {
    EXPECT_EQ(vek::measure_beat_byte(n, d), -1) << n << "/" << d;
  }
}

// The rhythm part has no pitch bend value, hence the dash in the last PB column, while VOL and PAN
// fill all eight.
TEST(SongHeader, PlainListing) {
  const std::string expected =
      "\n        *** SONG HEADER 1 ***"
      "\nTEMPO = 120\n"
      "        <VOICE>"
      "\nTRK 1  = ( 00 ) Rck Piano     TRK 2  = ( 01 ) E.Piano       "
      "\nTRK 3  = ( 02 ) Tine Piano    TRK 4  = ( 03 ) Clavinet      "
      "\nCHO 1  = ( 04 ) Rck Organ     CHO 2  = ( 05 ) Organ         "
      "\nBASS   = ( 13 ) Jazz Bass     RHYTHM = ( 30 ) Drums         "
      "\n\n"
      "  TRK 1   TRK 2   TRK 3   TRK 4   CHO 1   CHO 2   BASS   DRUM\n" +
      kSep + "\n|   064 |   064 |   064 |   064 |   064 |   064 |   064 |   -   | PB\n" + kSep +
      "\n|   100 |   100 |   100 |   100 |   090 |   090 |   110 |   127 | VOL\n" + kSep +
      "\n|   C   | L     |     R |   C   |   C   |   C   |   C   |   C   | PAN\n" + kSep +
      "\n"
      "\n BEAT MESURE MAP\n"
      "        4/ 4 = mesure ( 001 ) - ( 299 )\n";
  EXPECT_EQ(visible(song_listing(vek::LIST_NONE, SongHeader())), visible(expected));
}

// The positions spell out the payload's layout from 0x10: two bytes of tempo, eight voices listed
// two to a line, seven PB values at 0x1A, eight VOL at 0x21, eight PAN at 0x29 and the measure map
// at 0x31. Lines that stand for no data of their own, such as headings and separators, carry no
// position.
TEST(SongHeader, AllListingIndentsAndShowsPositions) {
  const std::string ind = "          ";
  const std::string expected =
      "\n        *** SONG HEADER 1 ***"
      "\n001,0010 : TEMPO = 120\n"
      "        <VOICE>"
      "\n001,0012 : TRK 1  = ( 00 ) Rck Piano     TRK 2  = ( 01 ) E.Piano       "
      "\n001,0014 : TRK 3  = ( 02 ) Tine Piano    TRK 4  = ( 03 ) Clavinet      "
      "\n001,0016 : CHO 1  = ( 04 ) Rck Organ     CHO 2  = ( 05 ) Organ         "
      "\n001,0018 : BASS   = ( 13 ) Jazz Bass     RHYTHM = ( 30 ) Drums         "
      "\n\n" +
      ind + "  TRK 1   TRK 2   TRK 3   TRK 4   CHO 1   CHO 2   BASS   DRUM\n" + ind + kSep +
      "\n001,001A : |   064 |   064 |   064 |   064 |   064 |   064 |   064 |   -   | PB\n" + ind +
      kSep +
      "\n001,0021 : |   100 |   100 |   100 |   100 |   090 |   090 |   110 |   127 | VOL\n" + ind +
      kSep +
      "\n001,0029 : |   C   | L     |     R |   C   |   C   |   C   |   C   |   C   | PAN\n" + ind +
      kSep +
      "\n"
      "\n001,0031 :  BEAT MESURE MAP\n"
      "        4/ 4 = mesure ( 001 ) - ( 299 )\n";
  EXPECT_EQ(visible(song_listing(vek::LIST_ALL, SongHeader())), visible(expected));
}

TEST(SongHeader, TempoFromRawNibblesOrCharacters) {
  SongHeader h;
  h.ascii_tempo = true;
  EXPECT_NE(song_listing(vek::LIST_NONE, h).find("\nTEMPO = 120\n"), std::string::npos);
  // Both nibbles are above 9, which the default tempo of 120 (0x78) does not cover: 10 * 16 + 15 =
  // 175.
  h.tempo = 0xAF;
  EXPECT_NE(song_listing(vek::LIST_NONE, h).find("\nTEMPO = 175\n"), std::string::npos);
}

TEST(SongHeader, MeasureMapRuns) {
  SongHeader all_equal;
  EXPECT_EQ(map_lines(all_equal), "        4/ 4 = mesure ( 001 ) - ( 299 )\n");

  SongHeader alternating;
  std::string expected;
  for (int m = 1; m <= 299; ++m) {
    // Neighbours always differ, so each measure is a run of its own and the map has 299 lines. The
    // array counts from 0, the listing from 1.
    alternating.measures[m - 1] = m % 2 ? 28 : 26;
    char line[64];
    std::snprintf(line, sizeof line, "       %s = mesure ( %03d ) - ( %03d )\n",
                  m % 2 ? " 4/ 4" : " 4/ 8", m, m);
    expected += line;
  }
  EXPECT_EQ(map_lines(alternating), expected);

  SongHeader last_differs;
  // A change at the very last measure must close the long run at 298 and still give the final one
  // its line; 20 is 2 * 8 + 4, shown as 3/4.
  last_differs.measures[298] = 20;
  EXPECT_EQ(map_lines(last_differs),
            "        4/ 4 = mesure ( 001 ) - ( 298 )\n"
            "        3/ 4 = mesure ( 299 ) - ( 299 )\n");

  // Runs are cut by byte, not by the text: two M_ERR runs.
  SongHeader errors;
  errors.measures.fill(3);
  for (int m = 0; m < 4; ++m) errors.measures[m] = 0;
  EXPECT_EQ(map_lines(errors),
            "       M_ERR = mesure ( 001 ) - ( 004 )\n"
            "       M_ERR = mesure ( 005 ) - ( 299 )\n");
}

// A song data block carries 332 bytes, which is the 33 bytes before the measure map plus its 299
// measures, so the shorter block still holds a whole header. Two messages in a row show that the
// second one's position follows the real payload size and not a fixed 512.
TEST(SongHeader, SongDataBlocksAreListedWholeAndMovePositionsBy332) {
  Message m;
  m.type = "SQ";
  m.payload = song_header_payload(SongHeader(), 332);
  RunResult r = run_bytes(make_message(m) + make_message(m), "a");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "\n*** VEK START ***\n\rinput = 1\rinput = 2\n*** VEK NORMAL END ***\nTOTAL BLOCK "
            "COUNT = 2\n");
  EXPECT_NE(r.out.find("\nDATA TYPE = BULK DUMP SONG DATA\n"), std::string::npos);
  // Second payload: 16 + 332 + 1 (checksum) + 16 = 0x16D.
  EXPECT_NE(r.out.find("*** SONG HEADER 2 ***\n002,016D : TEMPO = 120\n"), std::string::npos);
  // A full-dump block: 16 + 512 + 1 + 16 = 0x221.
  Bytes full = make_message(Message{0, 0x7E, "SS", song_header_payload(SongHeader()), 0, true});
  r = run_bytes(full + full, "a");
  EXPECT_NE(r.out.find("*** SONG HEADER 2 ***\n002,0221 : TEMPO = 120\n"), std::string::npos);
}

// Both listings must move the position by block_size even when they write nothing, so two calls
// from 100 end at 1124 for 512 bytes and at 764 for 332.
TEST(SongHeader, NothingInTheScTextButThePositionMoves) {
  for (int16_t size : {512, 332}) {
    Capture cap;
    cap.rs().list_mode = vek::LIST_SC;
    cap.rs().out_on = 0;
    cap.rs().block_size = size;
    cap.rs().stream_pos = 100;
    load(cap.rs(), song_header_payload(SongHeader(), static_cast<size_t>(size)));
    vek::list_song_header(cap.rs());
    vek::list_setup(cap.rs());
    EXPECT_EQ(cap.out(), "");
    EXPECT_EQ(cap.rs().stream_pos, 100 + 2 * size);
  }
}

namespace {
// Lists a setup block as the ninth of a full dump. Eight messages of 529 bytes (16 + 512 + 1) and
// the ninth's 16 header bytes put its payload at 8 * 529 + 16 = 4248, or 0x1098. The two pointers
// are optional and receive the final position and the error text.
std::string setup_listing(int16_t mode, const SetupBlock& s, int32_t* end_pos = nullptr,
                          std::string* err = nullptr) {
  Capture cap;
  cap.rs().list_mode = mode;
  cap.rs().block_no = 9;
  cap.rs().stream_pos = 0x1098;  // payload of block 9 in a full dump
  load(cap.rs(), setup_payload(s));
  vek::list_setup(cap.rs());
  if (end_pos) *end_pos = cap.rs().stream_pos;
  if (err) *err = cap.err();
  return cap.out();
}
}  // namespace

// Click Condition is the one field of two bytes, hence its four hexadecimal digits: 0x1234 is
// 4660.
TEST(SetupListing, PlainListing) {
  EXPECT_EQ(setup_listing(vek::LIST_NONE, SetupBlock()),
            "\n*** SETUP DATA 9 ***"
            "\nClick Condition = 1234    ( 4660 )"
            "\nClock Condition = 01      ( 1 )"
            "\nSONG REC TYPE = 02      ( 2 )"
            "\nPATTERN REC TYPE = 03      ( 3 )"
            "\nMIDI CONTROL = 04      ( 4 )"
            "\nTRANSPOSE    = 05      ( 5 )"
            "\nSONG REC CH = 06      ( 6 )"
            "\nPATTERN REC CH = 07      ( 7 )"
            "\nCURRENT TRACK = 08      ( 8 )"
            "\nPATTERN NUMBER = 09      ( 9 )"
            "\nPATTERN SEQ(1) = 00      ( 0 )\n"
            "\nPATTERN SEQ(2) = 01      ( 1 )\n"
            "\nPATTERN SEQ(3) = 02      ( 2 )\n"
            "\n");
}

// Click Condition takes two bytes from 0x1098, yet the next field is shown at 0x109B instead of
// 0x109A, and the later ones keep that lead of one. The expected text pins these numbers as they
// are. The lead does not carry over into stream_pos, which ends exactly one block further on.
TEST(SetupListing, AllListingPositionsRunOneAhead) {
  SetupBlock s;
  s.click_low = 0x00;
  // The high byte's top bit is set, which shows that the decimal value is a signed 16-bit number:
  // 0x8000 prints as -32768.
  s.click_high = 0x80;
  // 0x08 and 0x0F are listed as ordinary entries, whereas the 0x38 after them ends the list.
  s.sequence = {0x08, 0x0F};
  s.end_marker = 0x38;
  int32_t end = 0;
  EXPECT_EQ(setup_listing(vek::LIST_ALL, s, &end),
            "\n*** SETUP DATA 9 ***"
            "\n009,1098 : Click Condition = 8000    ( -32768 )"
            "\n009,109B : Clock Condition = 01      ( 1 )"
            "\n009,109C : SONG REC TYPE = 02      ( 2 )"
            "\n009,109D : PATTERN REC TYPE = 03      ( 3 )"
            "\n009,109E : MIDI CONTROL = 04      ( 4 )"
            "\n009,109F : TRANSPOSE    = 05      ( 5 )"
            "\n009,10A0 : SONG REC CH = 06      ( 6 )"
            "\n009,10A1 : PATTERN REC CH = 07      ( 7 )"
            "\n009,10A2 : CURRENT TRACK = 08      ( 8 )"
            "\n009,10A3 : PATTERN NUMBER = 09      ( 9 )"
            "\n009,10A4 : PATTERN SEQ(1) = 08      ( 8 )\n"
            "\n009,10A5 : PATTERN SEQ(2) = 0F      ( 15 )\n"
            "\n");
  EXPECT_EQ(end, 0x1098 + 512);
}

TEST(SetupListing, SequenceEndsAtFOr8OrThePayloadsEnd) {
  SetupBlock empty;
  // With the marker in the first place no entry is listed, but the closing line feed still comes
  // and the position still moves by a whole block.
  empty.sequence = {};
  int32_t end = 0;
  std::string err;
  std::string out = setup_listing(vek::LIST_NONE, empty, &end, &err);
  EXPECT_EQ(out.find("PATTERN SEQ"), std::string::npos);
  EXPECT_TRUE(out.ends_with("\nPATTERN NUMBER = 09      ( 9 )\n")) << out;
  EXPECT_EQ(end, 0x1098 + 512);
  EXPECT_EQ(err, "");

  SetupBlock endless;  // no marker: the list takes the rest of the payload, silently
  // 501 entries fill the payload exactly: 512 less the two bytes of Click Condition and the nine
  // single-byte fields. Entry 502 would lie beyond the block.
  endless.sequence = Bytes(501, 0x01);
  endless.end_marker = 0;
  out = setup_listing(vek::LIST_NONE, endless, &end, &err);
  EXPECT_NE(out.find("\nPATTERN SEQ(501) = 01      ( 1 )\n\n"), std::string::npos);
  EXPECT_EQ(out.find("PATTERN SEQ(502)"), std::string::npos);
  EXPECT_EQ(end, 0x1098 + 512);
  EXPECT_EQ(err, "");
}

// This section is written although out_on is 0. Voices are written one higher than stored, so 31
// becomes 32 and 255 becomes 256 without wrapping, while PB, VOL and PAN keep their stored values.
TEST(Qyt, SongHeaderSection) {
  Capture cap;
  vek::RunState& rs = cap.rs();
  rs.list_mode = vek::LIST_QYT;
  rs.out_on = 0;
  rs.block_no = 1;
  rs.stream_pos = 16;
  SongHeader h;
  h.voices[7] = 31;
  h.voices[0] = 255;
  load(rs, song_header_payload(h));
  vek::write_qyt_song_header(rs);
  EXPECT_EQ(cap.out(),
            ";*====================================*\n"
            ";   <SNGhd>  Header Info.\n"
            ";     Track No.    : 1\n"
            ";*====================================*\n"
            "@SNGhd 1\n"
            "001|1|000 @TIMEBASE 24\n"
            "001|1|000 @BEAT 4/4\n"
            "001|1|000 @KEY C Major\n"
            "001|1|000 @TEMPO 120\n"
            "001|1|000 @VOICE 1 256\n"
            "001|1|000 @VOICE 2 2\n"
            "001|1|000 @VOICE 3 3\n"
            "001|1|000 @VOICE 4 4\n"
            "001|1|000 @VOICE 5 5\n"
            "001|1|000 @VOICE 6 6\n"
            "001|1|000 @VOICE 7 14\n"
            "001|1|000 @VOICE 8 32\n"
            "001|1|000 @PB 1 64\n"
            "001|1|000 @PB 2 64\n"
            "001|1|000 @PB 3 64\n"
            "001|1|000 @PB 4 64\n"
            "001|1|000 @PB 5 64\n"
            "001|1|000 @PB 6 64\n"
            "001|1|000 @PB 7 64\n"
            "001|1|000 @VOL 1 100\n"
            "001|1|000 @VOL 2 100\n"
            "001|1|000 @VOL 3 100\n"
            "001|1|000 @VOL 4 100\n"
            "001|1|000 @VOL 5 90\n"
            "001|1|000 @VOL 6 90\n"
            "001|1|000 @VOL 7 110\n"
            "001|1|000 @VOL 8 127\n"
            "001|1|000 @PAN 1 1\n"
            "001|1|000 @PAN 2 0\n"
            "001|1|000 @PAN 3 2\n"
            "001|1|000 @PAN 4 1\n"
            "001|1|000 @PAN 5 1\n"
            "001|1|000 @PAN 6 1\n"
            "001|1|000 @PAN 7 1\n"
            "001|1|000 @PAN 8 1\n"
            "@END\n");
  // Only the bytes used are counted: 2 of tempo, 8 voices, 7 PB, 8 VOL and 8 PAN make 33. The
  // measure map is not included.
  EXPECT_EQ(rs.stream_pos, 16 + 33);
  // A second header adds no text and leaves the position alone. The 14 is the length of the two
  // closing lines, so the sum equals the output size only if the first section is still the whole
  // output.
  rs.block_no = 2;
  vek::write_qyt_song_header(rs);
  EXPECT_EQ(cap.out().size(), cap.out().find("@PAN 8 1\n@END\n") + 14);  // nothing more
  EXPECT_EQ(rs.stream_pos, 16 + 33);
}

TEST(Qyt, FullDumpGivesSngHdAndSeqSetWithItsOwnPositions) {
  Bytes dump = DumpBuilder().song_headers_and_setup().build();
  RunResult r = run_bytes(dump, "q");
  EXPECT_EQ(r.status, 0);
  // The setup bytes appear in stored order and in decimal: 52 and 18 are 0x34 and 0x12, the low
  // and high byte of 0x1234, then come the nine single fields and the first sequence entry.
  const std::string tail =
      "@END\n\n@SEQset\n@   52  18  1  2  3  4  5  6  7  8  9  0\n@END\n@END\n";
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  EXPECT_EQ(r.out.find("@SNGhd 2"), std::string::npos);
  // 17 per message, 33 for song 1 and 12 for SEQset; the other modes count 9 whole messages.
  EXPECT_EQ(r.stream_pos, 9 * 17 + 33 + 12);
  RunResult plain = run_bytes(dump, nullptr);
  EXPECT_EQ(plain.stream_pos, 9 * 529);
  // The difference is the payload that this mode leaves uncounted: 512 - 33 = 479 for song 1,
  // seven whole headers, and 512 - 12 = 500 for the setup block.
  EXPECT_EQ(plain.stream_pos - r.stream_pos, 479 + 7 * 512 + 500);
}

// In the QYT output the ninth block becomes SEQset by its place alone. The plain listing goes by
// type instead: the same block is a ninth song header if it is SQ, and in neither case setup data.
TEST(Qyt, NinthBlockOfAnyTypeIsSeqSet) {
  for (const char* type : {"SQ", "HQ"}) {
    SCOPED_TRACE(type);
    DumpBuilder b;
    for (int i = 0; i < 8; ++i) b.block("SS", song_header_payload(SongHeader()));
    Bytes ninth = std::string(type) == "SQ" ? song_header_payload(SongHeader(), 332)
                                            : nibble_pairs(Bytes(256, 0xF8));
    b.block(type, ninth);
    RunResult q = run_bytes(b.build(), "q");
    EXPECT_NE(q.out.find("\n@SEQset\n@ "), std::string::npos);
    RunResult plain = run_bytes(b.build(), nullptr);
    EXPECT_EQ(plain.out.find("SETUP DATA"), std::string::npos);
    EXPECT_EQ(plain.out.find("SONG HEADER 9") != std::string::npos, std::string(type) == "SQ");
    EXPECT_EQ(plain.status, 0);
  }
}

TEST(Qyt, SeqSetWritesTwelveNumbersWhatever) {
  Capture cap;
  cap.rs().out_on = 0;
  // The twelfth byte, 0x46, is written as plain 70, and the 99 after it must not appear, since
  // exactly twelve bytes are read and counted.
  Bytes payload = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0x46, 99};
  load(cap.rs(), payload);
  vek::write_qyt_seqset(cap.rs());
  EXPECT_EQ(cap.out(), "\n@SEQset\n@   1  2  3  4  5  6  7  8  9  10  11  70\n@END\n");
  EXPECT_EQ(cap.rs().stream_pos, 12);
}
