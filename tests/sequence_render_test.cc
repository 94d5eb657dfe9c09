// Rendering of musical events, pattern headers, track starts and ends, in
// every decoded form.
#include <gtest/gtest.h>

#include <cstring>

#include "capture.h"
#include "sequence.h"

using namespace vekfix;

namespace {

struct Rendered {
  std::string out, err;
  int status;
};

// Renders events one after another, as framing would hand them over, with
// the position moving on by each event's raw size.
class Renderer {
 public:
  // Starts in block 1 at raw position 0x100, which is why the first line in the all-information
  // listing is labelled 001,0100. Tests that need another block or position change it through rs()
  // before the event.
  Renderer(int16_t mode, int16_t out_on = 1) {
    rs().list_mode = mode;
    rs().out_on = out_on;
    rs().block_no = 1;
    rs().stream_pos = 0x100;
  }
  vek::RunState& rs() { return cap_.rs(); }
  // Does framing's part by hand: the event's bytes go into evt_buf, and render_event is told how
  // many there are. The position moves on only after rendering, two raw bytes per data byte, so a
  // line shows where its own event starts. Ticks, drum naming and pattern state live in the shared
  // run state and carry over between calls; status_ is overwritten, so result() reports the last
  // event's.
  Renderer& event(Bytes e) {
    std::memcpy(rs().evt_buf, e.data(), e.size());
    status_ = cap_.ends_with([&] { vek::render_event(rs(), static_cast<int16_t>(e.size())); });
    rs().stream_pos += 2 * static_cast<int32_t>(e.size());
    return *this;
  }
  Rendered result() { return {cap_.out(), cap_.err(), status_}; }
  std::string out() { return cap_.out(); }

 private:
  Capture cap_;
  int status_ = 1000;
};

// Returns only the text; error output and status are lost, so the tests for events that end the
// run use Renderer directly.
std::string render(int16_t mode, std::initializer_list<Bytes> events, int16_t out_on = 1) {
  Renderer r(mode, out_on);
  for (const Bytes& e : events) r.event(e);
  return r.out();
}

// Lays out the 32 bytes of an F3 event: status, number, two beat bytes and bars make 5, then 8 of
// name, 8 of pointers, 4 voices, 6 unknown bytes and the tempo. The order must match the one the
// listing shows. The pointers are passed in, rather than taken from the header, so that a test can
// choose which tracks exist.
Bytes header_bytes(const PatternHeader& h, uint16_t c1, uint16_t c2, uint16_t bs, uint16_t rt) {
  Bytes b;
  b.reserve(32);
  for (uint8_t v : {uint8_t{0xF3}, h.number, h.beat_num, h.beat_den, h.bars}) b.push_back(v);
  for (char c : h.name) b.push_back(static_cast<uint8_t>(c));
  // High byte first: 0x0020 is stored as 00 20.
  for (uint16_t p : {c1, c2, bs, rt}) {
    b.push_back(static_cast<uint8_t>(p >> 8));
    b.push_back(static_cast<uint8_t>(p));
  }
  b.insert(b.end(), h.voices.begin(), h.voices.end());
  b.insert(b.end(), h.unknown.begin(), h.unknown.end());
  b.push_back(h.tempo);
  return b;
}

const std::string kRule = ";*====================================*\n";

}  // namespace

// The low half of the status is the gate, so C5 is 5 ticks; 0x3C is note 60, C3, and 0x40 is
// velocity 64. The SC text shows the same gate as 0|010 because it counts 48 to the beat.
TEST(Render, WorkedExampleShortNote) {
  EXPECT_EQ(render(vek::LIST_ALL, {{0xC5, 0x3C, 0x40}}),
            "\n001,0100 : C5 3C 40    ! 001-1-00    C3   G005     V064");
  EXPECT_EQ(render(vek::LIST_NONE, {{0xC5, 0x3C, 0x40}}), "\n 001-1-00    C3   G005     V064");
  EXPECT_EQ(render(vek::LIST_QYT, {{0xC5, 0x3C, 0x40}}), "\n 001|1|000    C3     064    0|005 ");
  EXPECT_EQ(render(vek::LIST_SC, {{0xC5, 0x3C, 0x40}}), "\n 001|1|000    C3     64    0|010 ");
}

TEST(Render, LongNoteInEachMode) {
  // The gate is spread over two bytes: 1 * 128 + 5 = 133 ticks, which is 5 beats and 13 over.
  const Bytes note = {0xD1, 0x05, 0x3C, 0x40};
  EXPECT_EQ(render(vek::LIST_ALL, {note}),
            "\n001,0100 : D1 05 3C 40 ! 001-1-00    C3   G133     V064");
  EXPECT_EQ(render(vek::LIST_NONE, {note}), "\n 001-1-00    C3   G133     V064");
  EXPECT_EQ(render(vek::LIST_QYT, {note}), "\n 001|1|000    C3     064    5|013 ");
  // One blank before a long note's velocity in the SC text, two before a short one's.
  EXPECT_EQ(render(vek::LIST_SC, {note}), "\n 001|1|000    C3    64    5|026 ");
}

TEST(Render, DeltasMoveTheTimeAndShowOnlyInTheAllListing) {
  // 0x98 carries 24 ticks in its low five bits, and A1 10 carries 1 * 128 + 16 = 144. The sum,
  // 168, is one bar and 72 ticks, so E3 falls on bar 2, beat 4. A delta's own line shows the time
  // before it is added. The other modes drop that line but must still add the ticks, or the
  // channel events would stay at bar 1.
  const std::initializer_list<Bytes> events = {{0x98}, {0xE2}, {0xA1, 0x10}, {0xE3}};
  EXPECT_EQ(render(vek::LIST_ALL, events),
            "\n001,0100 : 98          ! 001-1-00 * DELTA_T G024 "
            "\n001,0102 : E2          ! 001-2-00 @CH 2"
            "\n001,0104 : A1 10       ! 001-2-00 * DELTA_T G144 "
            "\n001,0108 : E3          ! 002-4-00 @CH 3");
  EXPECT_EQ(render(vek::LIST_NONE, events), "\n 001-2-00 @CH 2\n 002-4-00 @CH 3");
  EXPECT_EQ(render(vek::LIST_QYT, events), "\n 001|2|000 @CH 2\n 002|4|000 @CH 3");
  EXPECT_EQ(render(vek::LIST_SC, events), "\n 001|2|000 @CH 2\n 002|4|000 @CH 3");
}

TEST(Render, OtherKinds) {
  // FE is centred on 64, so 0, 0x40 and 0x7F read -64, 0 and 63. FD joins two seven-bit halves: 01
  // 00 is 128, and 7F 7F is 127 * 128 + 127 = 16383. Channel numbers are printed as stored, which
  // is why EF is channel 15.
  EXPECT_EQ(render(vek::LIST_ALL, {{0xFB, 0x07, 0x64},
                                   {0xFE, 0x00},
                                   {0xFE, 0x40},
                                   {0xFE, 0x7F},
                                   {0xFD, 0x01, 0x00},
                                   {0xFD, 0x7F, 0x7F},
                                   {0xF5, 0x03},
                                   {0xF9, 0x07},
                                   {0xFA, 0x02, 0x06},
                                   {0xEF}}),
            "\n001,0100 : FB 07 64    ! 001-1-00 CONT 7 100"
            "\n001,0106 : FE 00       ! 001-1-00 ~ -64"
            "\n001,010A : FE 40       ! 001-1-00 ~ 0"
            "\n001,010E : FE 7F       ! 001-1-00 ~ 63"
            "\n001,0112 : FD 01 00    ! 001-1-00 VELO_OFF 128"
            "\n001,0118 : FD 7F 7F    ! 001-1-00 VELO_OFF 16383"
            "\n001,011E : F5 03       ! 001-1-00 @OFS 3"
            "\n001,0122 : F9 07       ! 001-1-00 P07"
            "\n001,0126 : FA 02 06    ! 001-1-00    D   Minor7"
            "\n001,012C : EF          ! 001-1-00 @CH 15");
  // Fields are masked: the top bits are ignored.
  EXPECT_EQ(render(vek::LIST_NONE, {{0xFB, 0x87, 0xE4}, {0xFA, 0x72, 0xE6}}),
            "\n 001-1-00 CONT 7 100\n 001-1-00    D   Minor7");
}

TEST(Render, ProgramThirtyGivesDrumNamesExceptInTheScText) {
  // Note 0x24 is 36, which reads BD1 as a drum and C1 as a pitch. The program number is masked
  // before it is compared, so 0x9E counts as 30 too, and the change to program 5 brings pitch
  // names back.
  const std::initializer_list<Bytes> events = {{0xFC, 0x1E}, {0xC2, 0x24, 0x64},
                                               {0xFC, 0x9E}, {0xC2, 0x24, 0x64},
                                               {0xFC, 0x05}, {0xC2, 0x24, 0x64}};
  EXPECT_EQ(render(vek::LIST_NONE, events),
            "\n 001-1-00 PROG 30\n 001-1-00    BD1   G002     V100"
            "\n 001-1-00 PROG 30\n 001-1-00    BD1   G002     V100"
            "\n 001-1-00 PROG 5\n 001-1-00    C1   G002     V100");
  EXPECT_EQ(render(vek::LIST_QYT, {{0xFC, 0x1E}, {0xC2, 0x24, 0x64}}),
            "\n 001|1|000 PROG 30\n 001|1|000    BD1     100    0|002 ");
  EXPECT_EQ(render(vek::LIST_SC, {{0xFC, 0x1E}, {0xC2, 0x24, 0x64}}),
            "\n 001|1|000 PROG 30\n 001|1|000    C1     100    0|004 ");
  // In the SC text the program change does not even set the rhythm flag, so it is not merely the
  // name lookup that differs there.
  Renderer sc(vek::LIST_SC);
  sc.event({0xFC, 0x1E});
  EXPECT_EQ(sc.rs().rhythm_track, 0);
}

TEST(Render, NothingWhileOutputIsOff) {
  // SC before its first song track; QYT before its first pattern or song track.
  for (int16_t mode : {vek::LIST_SC, vek::LIST_QYT}) {
    Renderer r(mode, 0);
    // Silent events still have to keep the state going. The two deltas add up to 168 ticks, and
    // the program change sets the rhythm flag for the QYT text. Root 12 in the chord would end the
    // run if it were tested, so a status of 1000 proves that the check is skipped along with the
    // text.
    r.event({0x98}).event({0xC5, 0x3C, 0x40}).event({0xFC, 0x1E}).event({0xFA, 0x0C, 0x00});
    r.event({0xA1, 0x10}).event({0xFB, 1, 2}).event({0xE1});
    Rendered res = r.result();
    EXPECT_EQ(res.out, "") << mode;
    EXPECT_EQ(res.status, 1000) << "an impossible chord goes unnoticed while output is off";
    EXPECT_EQ(r.rs().ticks, 24 + 144);
    EXPECT_EQ(r.rs().rhythm_track, mode == vek::LIST_QYT ? 1 : 0);
  }
}

TEST(Render, ImpossibleChordEndsTheRunOnceOutputIsOn) {
  Renderer r(vek::LIST_QYT);
  // The low four bits of 0x1C are 12, the first root without a name. The position and three blanks
  // are already written when the test fails.
  r.event({0xFA, 0x1C, 0x00});
  Rendered res = r.result();
  EXPECT_EQ(res.out, "\n 001|1|000    ");
  EXPECT_EQ(res.err, "\nKEY DATA ERROR ( r = 12 )\n");
  EXPECT_EQ(res.status, -1);
}

TEST(Render, TimePositionPastThirtyTwoThousandTicks) {
  Renderer r(vek::LIST_NONE);
  // BF 7F is the longest delta: 31 * 128 + 127 = 4095 ticks. Nine of them make 36855, or 383 bars
  // and 87 ticks, hence bar 384, beat 4, tick 15. That is more than a signed 16-bit count can
  // hold.
  for (int i = 0; i < 9; ++i) r.event({0xBF, 0x7F});  // 9 x 4095 ticks
  r.event({0xE1});
  EXPECT_EQ(r.out(), "\n 384-4-15 @CH 1");
}

// Both bytes have event length 0, so framing does not hand them over as events. Passed in
// directly, they raise no error: the line is opened, with the hex column in the all-information
// listing, and nothing follows.
TEST(Render, UndeliverableStatusGetsOnlyAHexColumn) {
  EXPECT_EQ(render(vek::LIST_ALL, {{0x45}}), "\n001,0100 : 45          !");
  EXPECT_EQ(render(vek::LIST_NONE, {{0xF4}}), "\n");
}

TEST(PatternHeader, AllListing) {
  Renderer r(vek::LIST_ALL);
  // A pointer counts data bytes from the start of the header, so it is doubled and added to the
  // header's raw position: 0x0020 gives 0x100 + 0x40 = 0x140, and 0x0040 gives 0x180. FEFE stands
  // for a track without data. Within the header the position column goes up by one per data byte,
  // so the tempo, the 32nd, is at 011F.
  r.event(header_bytes(PatternHeader(), 0x0020, 0xFEFE, 0x0040, 0xFEFE));
  EXPECT_EQ(r.out(),
            "\n001,0100 : F3 01       ! *** PATTERN HEADER 01 ***"
            "\n001,0102 : 04 04       !BEAT = 4 / 4"
            "\n001,0104 : 02          !BARS = 2"
            "\n001,0105 : 50 41 54 54 !NAME = PATTERN1"
            "\n001,0109 : 45 52 4E 31 !"
            "\n001,010D : 00 20       !POINTER C1 = 0020h (   0140h    )"
            "\n001,010F : FE FE       !POINTER C2 = FEFEh ( DATA EMPTY )"
            "\n001,0111 : 00 40       !POINTER BS = 0040h (   0180h    )"
            "\n001,0113 : FE FE       !POINTER RT = FEFEh ( DATA EMPTY )"
            "\n001,0115 : 05          !VOICE C1 = 5    ( Organ         )"
            "\n001,0116 : 09          !VOICE C2 = 9    ( ElecGuiter    )"
            "\n001,0117 : 0D          !VOICE BS = 13    ( Jazz Bass     )"
            "\n001,0118 : 1E          !VOICE RT = 30    ( Drums         )"
            "\n001,0119 : 11 22       ! ( Unknown )"
            "\n001,011B : 33 44       ! ( Unknown )"
            "\n001,011D : 55 66       ! ( Unknown )"
            "\n001,011F : 78          !TEMPO = 120\n");
  // The listing also leaves state behind. The start positions are kept in the order C1, C2, BS,
  // RT, and later F0 events are matched against them while in_pattern is set.
  const vek::RunState& rs = r.rs();
  EXPECT_EQ(rs.pattern_base, 0x100);
  EXPECT_EQ(rs.track_start[0], 0x140);
  EXPECT_EQ(rs.track_start[1], vek::NIBBLE_EMPTY);
  EXPECT_EQ(rs.track_start[2], 0x180);
  EXPECT_EQ(rs.track_start[3], vek::NIBBLE_EMPTY);
  EXPECT_EQ(rs.in_pattern, 1);
}

TEST(PatternHeader, PlainListingAndUnnamedVoices) {
  PatternHeader h;
  // Picks the first voice, the last one with a table entry, the number just past it and one far
  // beyond. Numbers from 35 on are printed as ?(n)? and do not end the run, unlike a bad chord
  // root.
  h.voices = {0, 34, 35, 200};
  Renderer r(vek::LIST_NONE);
  // Only RT has data: 0x0100 doubled on top of 0x100 gives 0x300. The empty line after the name is
  // the name's second row, which carries nothing but hex bytes in the all-information listing.
  r.event(header_bytes(h, 0xFEFE, 0xFEFE, 0xFEFE, 0x0100));
  EXPECT_EQ(r.out(),
            "\n *** PATTERN HEADER 01 ***"
            "\nBEAT = 4 / 4"
            "\nBARS = 2"
            "\nNAME = PATTERN1"
            "\n"
            "\nPOINTER C1 = FEFEh ( DATA EMPTY )"
            "\nPOINTER C2 = FEFEh ( DATA EMPTY )"
            "\nPOINTER BS = FEFEh ( DATA EMPTY )"
            "\nPOINTER RT = 0100h (   0300h    )"
            "\nVOICE C1 = 0    ( Rck Piano     )"
            "\nVOICE C2 = 34    ( VVVVVVVVVV    )"
            "\nVOICE BS = 35    ( ?(35)?        )"
            "\nVOICE RT = 200    ( ?(200)?       )"
            "\nTEMPO = 120\n");
}

TEST(PatternHeader, QytForm) {
  // Starts with output off, because in the QYT text the header itself switches it on. The voices
  // go to slots 5 to 8 and are counted from 1 there, so stored voice 5 appears as 6 and 30 as 31.
  Renderer r(vek::LIST_QYT, 0);
  r.event(header_bytes(PatternHeader(), 0x0020, 0xFEFE, 0xFEFE, 0x0030));
  EXPECT_EQ(r.out(), kRule +
                         ";   <PAThd>  Header Info.\n"
                         ";     Pattern No.  : 1\n"
                         ";     Block Length : ???? (byte)\n" +
                         kRule +
                         "\n@PAThd 1\n"
                         "@BEAT 4 / 4\n"
                         "@BARS 2\n"
                         "@PAT_NAME  \"PATTERN1\"\n"
                         "@VOICE 5 6\n"
                         "@VOICE 6 10\n"
                         "@VOICE 7 14\n"
                         "@VOICE 8 31\n"
                         "@TEMPO 120\n");
  EXPECT_EQ(r.rs().out_on, 1);
  // The QYT text has no pointer lines, but the table must be filled all the same, or the pattern's
  // tracks could not be matched: 0x0030 gives 0x100 + 0x60 = 0x160.
  EXPECT_EQ(r.rs().track_start[0], 0x140);
  EXPECT_EQ(r.rs().track_start[3], 0x160);
}

TEST(TrackEnd, ThreeForms) {
  EXPECT_EQ(
      render(vek::LIST_ALL, {{0xF2}}),
      "\n001,0100 : F2          !TRACK END\n                      |==========================");
  EXPECT_EQ(render(vek::LIST_NONE, {{0xF2}}), "\nTRACK END\n==========================");
  EXPECT_EQ(render(vek::LIST_QYT, {{0xF2}}), "\n@END\n");
  EXPECT_EQ(render(vek::LIST_SC, {{0xF2}}), "\n@END\n");
  EXPECT_EQ(render(vek::LIST_SC, {{0xF2}}, 0), "");
  // Inside a pattern a QYT track end writes only line breaks; the @END comes with the pattern's
  // own end, as the next test shows. The rhythm flag must be cleared here, or the next track would
  // inherit drum names.
  Renderer in_pattern(vek::LIST_QYT);
  in_pattern.rs().in_pattern = 1;
  in_pattern.rs().rhythm_track = 1;
  in_pattern.event({0xF2});
  EXPECT_EQ(in_pattern.out(), "\n\n");
  EXPECT_EQ(in_pattern.rs().rhythm_track, 0);
}

// The QYT text closes the pattern with @END, and the SC text writes nothing while output is off.
TEST(PatternEnd, ByMode) {
  EXPECT_EQ(render(vek::LIST_ALL, {{0xF1}}), "\n001,0100 : F1          ! *** PATTERN END ***\n");
  EXPECT_EQ(render(vek::LIST_NONE, {{0xF1}}), "\n *** PATTERN END ***\n");
  EXPECT_EQ(render(vek::LIST_QYT, {{0xF1}}), "\n@END\n");
  EXPECT_EQ(render(vek::LIST_SC, {{0xF1}}, 0), "");
}

TEST(SongTrackStart, CodeTwelveInEveryMode) {
  // Code 0x12 is song 1 and track 2 counted from 0, so it is shown as song 2, track 3. The SC text
  // puts it on track and channel 4, one higher again, while the QYT text keeps the track's own
  // number.
  EXPECT_EQ(render(vek::LIST_NONE, {{0xF0, 0x12}}), "\nSONG 2 TRACK 3 START\n");
  EXPECT_EQ(render(vek::LIST_ALL, {{0xF0, 0x12}}),
            "\n001,0100 : F0 12       !SONG 2 TRACK 3 START\n");
  // The first SC song track turns output on after its (empty) line prefix.
  EXPECT_EQ(render(vek::LIST_SC, {{0xF0, 0x12}, {0xF0, 0x12}}, 0),
            kRule +
                ";   <MTrk>  Header Info.\n"
                ";     Track No.    : 4\n"
                ";     Orignal      : SONG 2 TRACK 3\n"
                ";     Block Length : ???? (byte)\n" +
                kRule + "@MTrk 4\n 001|1|000 @CH 4\n" + kRule +
                ";   <MTrk>  Header Info.\n"
                ";     Track No.    : 4\n"
                ";     Orignal      : SONG 2 TRACK 3\n"
                ";     Block Length : ???? (byte)\n" +
                kRule + "@MTrk 4\n 001|1|000 @CH 4");
  EXPECT_EQ(render(vek::LIST_QYT, {{0xF0, 0x02}}, 0), kRule +
                                                          ";   <STrk>  Header Info.\n"
                                                          ";     Track No.    : 3\n"
                                                          ";     Orignal      : SONG 1 TRACK 3\n" +
                                                          kRule + "@STrk 3\n");
  // At a start in song 2, here in block 12, the QYT text is closed and the run ends normally with
  // status 0. The block count reports 11, one less than the current block.
  Renderer later_song(vek::LIST_QYT);
  later_song.rs().block_no = 12;
  later_song.event({0xF0, 0x12});
  Rendered res = later_song.result();
  EXPECT_EQ(res.out, "\n@END\n");
  EXPECT_EQ(res.err, "\n*** VEK NORMAL END ***\nTOTAL BLOCK COUNT = 11\n");
  EXPECT_EQ(res.status, 0);
}

TEST(PatternTrackStart, MatchedOrAbnormal) {
  Renderer r(vek::LIST_ALL);
  r.event(
      header_bytes(PatternHeader(), 0x0020, 0xFEFE, 0xFEFE, 0x0022));  // C1 at 0x140, RT at 0x144
  // The header's 32 bytes take 64 raw ones, so the position is 0x140 already; setting it spells
  // out the match with pointer 0x0020.
  r.rs().stream_pos = 0x140;
  // After the two bytes of F0 00 the position is 0x144, which is where RT would start. The event
  // there is a delta, not a track start, so the rhythm flag stays 0 and note 36 is named C1. An
  // address alone does not begin a track.
  r.event({0xF0, 0x00}).event({0x98}).event({0xC2, 0x24, 0x64});
  EXPECT_EQ(r.rs().rhythm_track, 0);
  // Delta and note have moved the position to 0x144 + 2 + 6 = 0x14C, which is in no table entry.
  // An unmatched start does not reset the time: the channel event after it is still at beat 2.
  r.event({0xF0, 0x00});  // at 0x14C: matches nothing
  r.event({0xE1});
  std::string out = r.out();
  EXPECT_TRUE(
      out.ends_with("\n001,0140 : F0 00       !TRACK C1 START"
                    "\n001,0144 : 98          ! 001-1-00 * DELTA_T G024 "
                    "\n001,0146 : C2 24 64    ! 001-2-00    C1   G002     V100"
                    "\n001,014C : F0 00       !ABNOMAL TRACK START( 014C )"
                    "\n001,0150 : E1          ! 001-2-00 @CH 1"))
      << visible(out);

  Renderer rt(vek::LIST_NONE);
  rt.event(header_bytes(PatternHeader(), 0xFEFE, 0xFEFE, 0xFEFE, 0x0020));
  rt.rs().stream_pos = 0x140;
  // Leftover ticks show that a matched start does reset the time: the note is at bar 1, beat 1
  // again. The RT track also names drums without any program change, so note 36 reads BD1.
  rt.rs().ticks = 50;
  rt.event({0xF0, 0x00}).event({0xC2, 0x24, 0x64});
  EXPECT_TRUE(rt.out().ends_with("\nTRACK RT START\n 001-1-00    BD1   G002     V100"));

  // The abnormal text is written even while output is off.
  Renderer off(vek::LIST_SC, 0);
  off.rs().in_pattern = 1;
  off.event({0xF0, 0x00});
  EXPECT_EQ(off.out(), "ABNOMAL TRACK START( 0100 )");
}

TEST(PatternHeader, ScTextListsItOnceOutputIsOn) {
  // After the first song track, a pattern header in the SC text is listed as in
  // the plain listing (no positions, no Unknown lines).
  const Bytes header = header_bytes(PatternHeader(), 0x0020, 0xFEFE, 0xFEFE, 0xFEFE);
  // The plain listing is rendered from the same bytes and serves as the expected text, so the two
  // forms cannot drift apart unnoticed; the check on the opening lines makes sure that they are
  // not both empty.
  Renderer sc(vek::LIST_SC);
  sc.event(header);
  Renderer plain(vek::LIST_NONE);
  plain.event(header);
  EXPECT_EQ(sc.out(), plain.out());
  EXPECT_TRUE(sc.out().starts_with("\n *** PATTERN HEADER 01 ***\nBEAT = 4 / 4\n"));
  // While output is off nothing is written, but the track table is still set,
  // so the tracks that follow are matched silently.
  Renderer off(vek::LIST_SC, 0);
  off.event(header);
  // An unmatched start would write its text even with output off, so the empty output here proves
  // that the track was found in the table.
  off.rs().stream_pos = 0x140;
  off.event({0xF0, 0x00});
  EXPECT_EQ(off.out(), "");
  EXPECT_EQ(off.rs().track_start[0], 0x140);
}

namespace {

// Chord events of one sequence block, framed and rendered by a plain run.
RunResult chord_run(std::initializer_list<std::pair<uint8_t, uint8_t>> chords) {
  EventStream s;
  for (auto [root, type] : chords) s.raw({0xFA, root, type});
  return run_bytes(DumpBuilder().sequence(s, Nibbles::kRaw, "HQ").build(), nullptr);
}

}  // namespace

TEST(ChordEvent, EveryRootAndTypeIsNamed) {
  // Root bits above the low four and type bits above the low five are ignored.
  struct Case {
    uint8_t root, type;
    const char* name;
  } cases[] = {
      {0x00, 0x00, "C   Major "}, {0x01, 0x01, "C#  add9  "}, {0x02, 0x02, "D   Minor "},
      {0x03, 0x03, "D#  madd9 "}, {0x04, 0x04, "E   7     "}, {0x05, 0x05, "F   9     "},
      {0x06, 0x06, "F#  Minor7"}, {0x07, 0x07, "G   Minor9"}, {0x08, 0x08, "G#  Major7"},
      {0x09, 0x09, "A   Major9"}, {0x0A, 0x0A, "A#  6     "}, {0x0B, 0x0B, "B   69    "},
      {0x00, 0x0C, "C   sus4  "}, {0x01, 0x0D, "C#  7sus4 "}, {0x02, 0x0E, "D   dim   "},
      {0x03, 0x0F, "D#  7-5   "}, {0x04, 0x10, "E   aug   "}, {0x05, 0x11, "F   7+5   "},
      {0x06, 0x12, "F#  11    "}, {0x07, 0x13, "G   13    "}, {0x7B, 0x93, "B   13    "},
      {0xF3, 0xB0, "D#  aug   "}, {0x4A, 0xE0, "A#  Major "},
  };
  // One dump holds all the chords, and since chords take no time, each line is expected at bar 1,
  // beat 1. The last rows set the ignored bits: 0x7B keeps 11 and 0x93 keeps 19, which is B with
  // type 13.
  EventStream s;
  std::string expected = kBanner;
  for (const Case& c : cases) {
    s.raw({0xFA, c.root, c.type});
    expected += std::string("\n 001-1-00    ") + c.name;
  }
  RunResult r = run_bytes(DumpBuilder().sequence(s, Nibbles::kRaw, "HQ").build(), nullptr);
  EXPECT_EQ(visible(r.out), visible(expected));
  EXPECT_EQ(r.status, 0);
}

TEST(ChordEvent, RootsTwelveToFifteenAndTypesTwentyToThirtyOneEndTheRun) {
  // The root is tested first; a bad type leaves the root name written.
  struct Case {
    uint8_t root, type;
    const char *written, *error;
  } cases[] = {
      {0x0C, 0x00, "", "r = 12"},     {0x0D, 0x05, "", "r = 13"},
      {0x0E, 0x13, "", "r = 14"},     {0x1F, 0x1F, "", "r = 15"},
      {0x00, 0x14, "C   ", "c = 20"}, {0x01, 0x15, "C#  ", "c = 21"},
      {0x02, 0x16, "D   ", "c = 22"}, {0x03, 0x17, "D#  ", "c = 23"},
      {0x04, 0x18, "E   ", "c = 24"}, {0x05, 0x19, "F   ", "c = 25"},
      {0x06, 0x1A, "F#  ", "c = 26"}, {0x07, 0x1B, "G   ", "c = 27"},
      {0x08, 0x1C, "G#  ", "c = 28"}, {0x09, 0x1D, "A   ", "c = 29"},
      {0x0A, 0x1E, "A#  ", "c = 30"}, {0x0B, 0x1F, "B   ", "c = 31"},
      {0x05, 0x94, "F   ", "c = 20"}, {0x8B, 0xFF, "B   ", "c = 31"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.root) + "/" + std::to_string(c.type));
    // A good chord goes first, to show that what was written before the failure is kept. The bad
    // one still gets its position and three blanks, followed by the root's name only when the type
    // is at fault. Masking comes before the test: type 0x94 is reported as 20, and 0x1F as a root
    // is reported as 15.
    RunResult r = chord_run({{0x00, 0x00}, {c.root, c.type}});
    EXPECT_EQ(r.out, std::string(kBanner) + "\n 001-1-00    C   Major \n 001-1-00    " + c.written);
    EXPECT_EQ(visible(r.err),
              visible(std::string("\n*** VEK START ***\n\rinput = 1\nKEY DATA ERROR ( ") + c.error +
                      " )\n"));
    EXPECT_EQ(r.status, -1);
  }
}
