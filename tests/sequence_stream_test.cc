// Whole runs over a small pattern and song track, in the four decoded forms,
// and pattern tracks recognised across block boundaries.
#include <gtest/gtest.h>

#include "capture.h"

using namespace vekfix;

namespace {

// Frames the header comment blocks of the `s` and `q` texts. It carries its own line break, so the
// expectations join the following text straight onto it.
const std::string kRule = ";*====================================*\n";
// The text after the `!` column of an F2 line in the `a` listing. It has no closing line break,
// because the listing line that follows brings its own leading one.
const std::string kTrackEndAll = "TRACK END\n                      |==========================";

// Data byte index: event
//   0 F3 header (C1 pointer 0x20, RT pointer 0x2A)   32 F0 00   34 C5 3C 40   37 98
//  38 C5 3E 40   41 F2   42 F0 00   44 C2 24 64   47 F2   48 F1
//  49 F0 00 (song 1 track 1)   51 FC 05   53 C3 40 50   56 F2
EventStream small_stream() {
  // Both pattern tracks begin with the same bytes, F0 00, so the track name in a listing can't
  // come from the event itself: it comes from the header pointer that leads to that position.
  // Tracks 0 and 3 are listed as C1 and RT. Tracks 1 and 2 are not added, so the C2 and BS
  // pointers read FEFE and print as DATA EMPTY. The whole stream fits in one block, which keeps
  // block crossings out of the tests built on it.
  EventStream s;
  s.pattern(PatternHeader())
      .track(0)
      .raw({0xC5, 0x3C, 0x40, 0x98, 0xC5, 0x3E, 0x40})
      .track_end()
      .track(3)
      .raw({0xC2, 0x24, 0x64})
      .track_end()
      .pattern_end()
      .song_track(0, 0)
      .raw({0xFC, 0x05, 0xC3, 0x40, 0x50})
      .track_end();
  return s;
}

// The output ends with `tail`, and what stands before the tail ends with `before`.
void expect_tail(const RunResult& r, const std::string& tail, const std::string& before) {
  // The size check has to be fatal: with a shorter output the unsigned subtraction below would
  // wrap and `substr` would throw. ASSERT_GE returns from this helper only, so the calling test
  // carries on after a failure.
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(visible(r.out.substr(r.out.size() - tail.size())), visible(tail));
  // Pinning the text just before the tail shows that nothing was written between the two, which a
  // check of the tail alone would miss.
  EXPECT_TRUE(r.out.substr(0, r.out.size() - tail.size()).ends_with(before));
  EXPECT_EQ(r.status, 0);
}

// One block with its payload at 0x10 and two file bytes for each data byte, so data byte n of an
// event is listed at 0x10 + 2n. The C1 track start, data byte 32, is at 0x10 + 64 = 0x50, and the
// song track start, data byte 49, is at 0x72.
Bytes small_dump() {
  return DumpBuilder().sequence(small_stream(), Nibbles::kRaw, "HQ").build();
}

}  // namespace

// Covers the complete `a` listing, where each line shows block number, address and bytes. It is
// the form that also shows the deltas and the header bytes marked Unknown.
TEST(Stream, AllListing) {
  RunResult r = run_bytes(small_dump(), "a");
  EXPECT_EQ(r.status, 0);
  // Addresses step differently in the two halves of this text. Inside the pattern header they rise
  // by one for each data byte: the C1 pointer is header byte 13 at 0x1D and the tempo is byte 31
  // at 0x2F. From the first F0 on they rise by two, so data byte 32 is at 0x50. The address in
  // brackets after a pointer uses the step of two: 0x10 + 2 x 0x20 = 0x50 and 0x10 + 2 x 0x2A =
  // 0x64, where the two tracks do start. Delta 98 moves the time by 24 ticks, one beat, so the
  // second note is at 001-2-00, and the RT track begins again at 001-1-00.
  const std::string expected = std::string(kBanner) +
                               "\nDEVICE NO = 0\n\nDATA TYPE = HQSEQ DATA\n"
                               "\n001,0010 : F3 01       ! *** PATTERN HEADER 01 ***"
                               "\n001,0012 : 04 04       !BEAT = 4 / 4"
                               "\n001,0014 : 02          !BARS = 2"
                               "\n001,0015 : 50 41 54 54 !NAME = PATTERN1"
                               "\n001,0019 : 45 52 4E 31 !"
                               "\n001,001D : 00 20       !POINTER C1 = 0020h (   0050h    )"
                               "\n001,001F : FE FE       !POINTER C2 = FEFEh ( DATA EMPTY )"
                               "\n001,0021 : FE FE       !POINTER BS = FEFEh ( DATA EMPTY )"
                               "\n001,0023 : 00 2A       !POINTER RT = 002Ah (   0064h    )"
                               "\n001,0025 : 05          !VOICE C1 = 5    ( Organ         )"
                               "\n001,0026 : 09          !VOICE C2 = 9    ( ElecGuiter    )"
                               "\n001,0027 : 0D          !VOICE BS = 13    ( Jazz Bass     )"
                               "\n001,0028 : 1E          !VOICE RT = 30    ( Drums         )"
                               "\n001,0029 : 11 22       ! ( Unknown )"
                               "\n001,002B : 33 44       ! ( Unknown )"
                               "\n001,002D : 55 66       ! ( Unknown )"
                               "\n001,002F : 78          !TEMPO = 120\n"
                               "\n001,0050 : F0 00       !TRACK C1 START"
                               "\n001,0054 : C5 3C 40    ! 001-1-00    C3   G005     V064"
                               "\n001,005A : 98          ! 001-1-00 * DELTA_T G024 "
                               "\n001,005C : C5 3E 40    ! 001-2-00    D3   G005     V064"
                               "\n001,0062 : F2          !" +
                               kTrackEndAll +
                               "\n001,0064 : F0 00       !TRACK RT START"
                               "\n001,0068 : C2 24 64    ! 001-1-00    BD1   G002     V100"
                               "\n001,006E : F2          !" +
                               kTrackEndAll +
                               "\n001,0070 : F1          ! *** PATTERN END ***\n"
                               "\n001,0072 : F0 00       !SONG 1 TRACK 1 START\n"
                               "\n001,0076 : FC 05       ! 001-1-00 PROG 5"
                               "\n001,007A : C3 40 50    ! 001-1-00    E3   G003     V080"
                               "\n001,0080 : F2          !" +
                               kTrackEndAll;
  EXPECT_EQ(visible(r.out), visible(expected));
}

// The plain form keeps the decoded values of the `a` listing but drops addresses, bytes, delta
// lines and Unknown lines. The effect of the delta still shows in the second note, which is at
// 001-2-00.
TEST(Stream, PlainListing) {
  RunResult r = run_bytes(small_dump(), nullptr);
  const std::string end = "\nTRACK END\n==========================";
  const std::string expected =
      std::string(kBanner) +
      "\n *** PATTERN HEADER 01 ***\nBEAT = 4 / 4\nBARS = 2\nNAME = PATTERN1\n"
      "\nPOINTER C1 = 0020h (   0050h    )"
      "\nPOINTER C2 = FEFEh ( DATA EMPTY )"
      "\nPOINTER BS = FEFEh ( DATA EMPTY )"
      "\nPOINTER RT = 002Ah (   0064h    )"
      "\nVOICE C1 = 5    ( Organ         )"
      "\nVOICE C2 = 9    ( ElecGuiter    )"
      "\nVOICE BS = 13    ( Jazz Bass     )"
      "\nVOICE RT = 30    ( Drums         )"
      "\nTEMPO = 120\n"
      "\nTRACK C1 START"
      "\n 001-1-00    C3   G005     V064"
      "\n 001-2-00    D3   G005     V064" +
      end +
      "\nTRACK RT START"
      "\n 001-1-00    BD1   G002     V100" +
      end +
      "\n *** PATTERN END ***\n"
      "\nSONG 1 TRACK 1 START\n"
      "\n 001-1-00 PROG 5"
      "\n 001-1-00    E3   G003     V080" +
      end;
  EXPECT_EQ(visible(r.out), visible(expected));
  EXPECT_EQ(r.status, 0);
}

// The `s` form holds song tracks only. Song track 1 becomes track 2 on channel 2, and gates are
// written in 48 ticks to the beat instead of 24, so the C3 event with gate 3 reads 0|006.
TEST(Stream, ScText) {
  RunResult r = run_bytes(small_dump(), "s");
  // The pattern before the first song track writes nothing, and its tracks
  // are matched silently.
  const std::string song = kRule +
                           ";   <MTrk>  Header Info.\n"
                           ";     Track No.    : 2\n"
                           ";     Orignal      : SONG 1 TRACK 1\n"
                           ";     Block Length : ???? (byte)\n" +
                           kRule +
                           "@MTrk 2\n"
                           " 001|1|000 @CH 2"
                           "\n 001|1|000 PROG 5"
                           "\n 001|1|000    E3     80    0|006 "
                           "\n@END\n";
  // The expected text before the tail is the end of the preamble, so any output from the pattern
  // or its tracks would make this fail.
  expect_tail(r, song, "@SEQ_NAME t.syx \n@END\n");
}

// Pattern tracks C1 to RT are numbered 5 to 8 in the `q` form, and voices count from one: header
// voice 5 on C1 becomes `@VOICE 5 6` and 30 on RT becomes `@VOICE 8 31`. Here the pattern has
// already turned output on, so the line break of the song track start is visible before its rule.
// The two closing @END lines end the track and then the whole text.
TEST(Stream, QytText) {
  RunResult r = run_bytes(small_dump(), "q");
  const std::string body = kRule +
                           ";   <PAThd>  Header Info.\n"
                           ";     Pattern No.  : 1\n"
                           ";     Block Length : ???? (byte)\n" +
                           kRule +
                           "\n@PAThd 1\n@BEAT 4 / 4\n@BARS 2\n@PAT_NAME  \"PATTERN1\"\n"
                           "@VOICE 5 6\n@VOICE 6 10\n@VOICE 7 14\n@VOICE 8 31\n@TEMPO 120\n"
                           "\n@PATrk 5"
                           "\n 001|1|000    C3     064    0|005 "
                           "\n 001|2|000    D3     064    0|005 "
                           "\n\n"
                           "\n@PATrk 8"
                           "\n 001|1|000    BD1     100    0|002 "
                           "\n\n"
                           "\n@END\n"
                           "\n" +
                           kRule +
                           ";   <STrk>  Header Info.\n"
                           ";     Track No.    : 1\n"
                           ";     Orignal      : SONG 1 TRACK 1\n" +
                           kRule +
                           "@STrk 1\n"
                           "\n 001|1|000 PROG 5"
                           "\n 001|1|000    E3     080    0|003 "
                           "\n@END\n"
                           "@END\n";
  expect_tail(r, body, "@TIMEBASE 24\n@END\n\n");
}

TEST(Stream, QytTextOfAFullDumpWhoseSequenceOpensWithASongTrack) {
  // No pattern turns output on first: the song track start does, after its
  // own (then still silent) line break.
  EventStream s;
  // The last note is a long one: D1 05 gives gate 1 x 128 + 5 = 133 ticks, which is 5 beats of 24
  // and 13 ticks, written 5|013. Delta 98 before it puts it on beat 2.
  s.song_track(0, 0).raw({0xFC, 0x05, 0xC3, 0x40, 0x50, 0x98, 0xD1, 0x05, 0x3C, 0x40});
  // The second track skips an index, so the text must number it 3 from its place in the song and
  // not from the count of tracks seen. It must also start again at 001|1|000 although the first
  // track had moved on to beat 2. FB 07 64 reads as CONT 7 100 and FA 02 06 as the chord D Minor7.
  s.track_end().song_track(0, 2).raw({0xFB, 0x07, 0x64, 0xFA, 0x02, 0x06}).track_end();
  RunResult r = run_bytes(DumpBuilder().song_headers_and_setup().sequence(s).build(), "q");
  // The line break of a song track start is missing before the first STrk block, where output was
  // still off, and present before the second. Moving the point where output is turned on would
  // change one of the two.
  const std::string expected = kQytPreamble + kRule +
                               ";   <SNGhd>  Header Info.\n"
                               ";     Track No.    : 1\n" +
                               kRule +
                               "@SNGhd 1\n"
                               "001|1|000 @TIMEBASE 24\n"
                               "001|1|000 @BEAT 4/4\n"
                               "001|1|000 @KEY C Major\n"
                               "001|1|000 @TEMPO 120\n"
                               "001|1|000 @VOICE 1 1\n"
                               "001|1|000 @VOICE 2 2\n"
                               "001|1|000 @VOICE 3 3\n"
                               "001|1|000 @VOICE 4 4\n"
                               "001|1|000 @VOICE 5 5\n"
                               "001|1|000 @VOICE 6 6\n"
                               "001|1|000 @VOICE 7 14\n"
                               "001|1|000 @VOICE 8 31\n"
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
                               "@END\n"
                               "\n@SEQset\n"
                               "@   52  18  1  2  3  4  5  6  7  8  9  0\n"
                               "@END\n" +
                               kRule +
                               ";   <STrk>  Header Info.\n"
                               ";     Track No.    : 1\n"
                               ";     Orignal      : SONG 1 TRACK 1\n" +
                               kRule +
                               "@STrk 1\n"
                               "\n 001|1|000 PROG 5"
                               "\n 001|1|000    E3     080    0|003 "
                               "\n 001|2|000    C3     064    5|013 "
                               "\n@END\n"
                               "\n" +
                               kRule +
                               ";   <STrk>  Header Info.\n"
                               ";     Track No.    : 3\n"
                               ";     Orignal      : SONG 1 TRACK 3\n" +
                               kRule +
                               "@STrk 3\n"
                               "\n 001|1|000 CONT 7 100"
                               "\n 001|1|000    D   Minor7"
                               "\n@END\n"
                               "@END\n";
  EXPECT_EQ(visible(r.out), visible(expected));
  // Nine blocks of song headers and setup stand before the single sequence block, so progress runs
  // to 10 and the total agrees with it. Each progress entry begins with a carriage return and not
  // a line feed.
  EXPECT_EQ(r.err,
            "\n*** VEK START ***\n\rinput = 1\rinput = 2\rinput = 3\rinput = 4\rinput = 5"
            "\rinput = 6\rinput = 7\rinput = 8\rinput = 9\rinput = 10"
            "\n*** VEK NORMAL END ***\nTOTAL BLOCK COUNT = 10\n");
  EXPECT_EQ(r.status, 0);
}

TEST(Stream, QytStopsAtTheFirstTrackOfALaterSong) {
  EventStream s = small_stream();
  // The added track belongs to song 2 and has no track end, so the stream simply stops after its
  // note.
  s.song_track(1, 0).raw({0xC5, 0x3C, 0x40});
  RunResult r = run_bytes(DumpBuilder().sequence(s, Nibbles::kRaw, "HQ").build(), "q");
  // The empty line between the two @END lines is the line break of the song 2 track start. It is
  // written before the run stops, so it appears here but not when the stream ends after song 1.
  EXPECT_TRUE(r.out.ends_with("\n 001|1|000    E3     080    0|003 \n@END\n\n@END\n"))
      << visible(r.out);
  // The run stops inside the first block: its progress entry is already out, but the total stays
  // at 0. That still counts as a normal end with status 0.
  EXPECT_EQ(r.err,
            "\n*** VEK START ***\n\rinput = 1\n*** VEK NORMAL END ***\nTOTAL BLOCK COUNT = 0\n");
  EXPECT_EQ(r.status, 0);
  // The same bytes in the plain form go on into song 2, which shows that the stop belongs to the
  // `q` form and not to the input. The output ends right after the note, as no track end follows
  // it.
  RunResult plain = run_bytes(DumpBuilder().sequence(s, Nibbles::kRaw, "HQ").build(), nullptr);
  EXPECT_TRUE(plain.out.ends_with("\nSONG 2 TRACK 1 START\n\n 001-1-00    C3   G005     V064"));
}

// A block takes 529 bytes in the dump, 512 of them payload, so the next payload begins 17 bytes
// after the previous one ends. A pointer one block ahead covers 4 of those by being two larger,
// and the remaining 13 are added when the target is matched.
TEST(Stream, TrackOneBlockLaterNeedsTwoMore) {
  // Header at data byte 200 (0x10 + 400 = 0x1A0); the track starts at data byte
  // 260, the fifth of the next block, at 0x221 + 8 = 0x229.
  for (int skew : {0, -2}) {
    // The data byte distance is 260 - 200 = 60. With skew 0 the pointer is 62 = 0x3E: 0x1A0 + 0x7C
    // = 0x21C, and 13 more is 0x229, where the track starts. With skew -2 it is the bare distance
    // 60 = 0x3C: 0x218 + 13 = 0x225, four short, so the start is reported as ABNOMAL.
    EventStream s;
    s.fill_to(200).pattern(PatternHeader()).fill_to(260).skewed_track(0, skew).raw({0xE1});
    RunResult r = run_bytes(DumpBuilder().sequence(s, Nibbles::kRaw, "HQ").build(), "a");
    // The pointer line is at 0x1AD because the C1 pointer is header byte 13 and header addresses
    // rise by one: 0x1A0 + 13. The bracketed address is the value before the 13 for the block
    // crossing is added.
    EXPECT_NE(r.out.find(skew == 0 ? "\n001,01AD : 00 3E       !POINTER C1 = 003Eh (   021Ch    )"
                                   : "\n001,01AD : 00 3C       !POINTER C1 = 003Ch (   0218h    )"),
              std::string::npos);
    EXPECT_NE(r.out.find(skew == 0 ? "\n002,0229 : F0 00       !TRACK C1 START"
                                   : "\n002,0229 : F0 00       !ABNOMAL TRACK START( 0229 )"),
              std::string::npos)
        << skew;
  }
}

TEST(Stream, TrackStartCutByTheBlockEndIsMatchedWhereItIsCompleted) {
  // Header at data byte 100 (0x10 + 200 = 0xD8); F0 at data byte 255, completed at
  // 0x221: pointer 156 + 2 = 0x9E gives 0xD8 + 0x13C + 13 = 0x221.
  EventStream s;
  // Only the F0 fits in the first block; its 00 is the first data byte of the second. The listing
  // gives the event the block and address of that second byte, so the pointer has to be matched
  // against 0x221 and not against the place of the F0.
  s.fill_to(100).pattern(PatternHeader()).fill_to(255).track(1).raw({0xE1});
  RunResult r = run_bytes(DumpBuilder().sequence(s, Nibbles::kRaw, "HQ").build(), "a");
  EXPECT_NE(r.out.find("\n001,00E7 : 00 9E       !POINTER C2 = 009Eh (   0214h    )"),
            std::string::npos);
  // E1 directly after the start, at 0x223, shows that decoding goes on with the next data byte and
  // that the completing 00 is not read twice.
  EXPECT_NE(r.out.find("\n002,0221 : F0 00       !TRACK C2 START\n002,0223 : E1 "),
            std::string::npos);
}

TEST(Stream, TrackStartsInAFullDumpAreMatchedInEveryMode) {
  // Pattern tracks spread over several blocks of a full dump, behind song
  // headers and the setup block.
  EventStream s;
  // Each `fill_to` runs up to the track end byte, so F2 is at data bytes 300 and 700 and the next
  // tracks start at 301 and 701. That puts the three starts in three successive blocks, with the
  // RT pointer reaching across two block boundaries.
  s.pattern(PatternHeader()).track(0).fill_to(300).track_end().track(1).fill_to(700);
  s.track_end().track(3).raw({0xC2, 0x24, 0x64}).track_end().pattern_end();
  Bytes dump = DumpBuilder().song_headers_and_setup().sequence(s).build();
  // The cast is needed because a braced list in a range for must have a single element type, and a
  // bare nullptr next to string literals would not give one.
  for (const char* option : {static_cast<const char*>(nullptr), "a", "s", "q"}) {
    RunResult r = run_bytes(dump, option);
    SCOPED_TRACE(option ? option : "none");
    // A start that no pointer matches is reported with this word, so its absence is the check that
    // holds for all four forms. The checks below then look at the text of particular forms.
    EXPECT_EQ(r.out.find("ABNOMAL"), std::string::npos);
    EXPECT_EQ(r.status, 0);
    if (option == nullptr) {
      EXPECT_NE(r.out.find("\nTRACK C1 START"), std::string::npos);
      EXPECT_NE(r.out.find("\nTRACK C2 START"), std::string::npos);
      EXPECT_NE(r.out.find("\nTRACK RT START\n 001-1-00    BD1   G002     V100"),
                std::string::npos);
    }
    if (option && option[0] == 'a') {
      // Sequence payloads start at 9 * 529 + 16 = 0x12A9, 0x14BA and 0x16CB; the
      // tracks start at data bytes 32, 256 + 45 and 512 + 189.
      EXPECT_NE(r.out.find("\n010,12E9 : F0 00       !TRACK C1 START"), std::string::npos);
      // Addresses count from the start of the whole dump and not of the block: 0x14BA + 2 x 45 =
      // 0x1514, and for RT 0x16CB + 2 x 189 = 0x1845.
      EXPECT_NE(r.out.find("\n011,1514 : F0 00       !TRACK C2 START"), std::string::npos);
      EXPECT_NE(r.out.find("\n012,1845 : F0 00       !TRACK RT START"
                           "\n012,1849 : C2 24 64    ! 001-1-00    BD1   G002     V100"),
                std::string::npos);
    }
    if (option && option[0] == 'q') {
      EXPECT_NE(r.out.find("\n@PATrk 8\n 001|1|000    BD1 "), std::string::npos);
    }
  }
}

namespace {

// One song track of `events` in a dump of one HQ block, in each decoded form
// from its opening text to its end. The track start is at 0x10, the first
// event at 0x14.
struct Forms {
  // `all` must include its own track end line, because the address there depends on the length of
  // the events. The other three stop after the last event, and the helper adds their closing text.
  std::string all, plain, sc, qyt;
};

// Runs the same dump through the four forms and compares whole outputs. Expected event lines must
// begin with a line break, as the opening texts stop where the first event's break is due.
void expect_song_track_in_every_form(const Bytes& events, const Forms& want) {
  EventStream s;
  s.song_track(0, 0).raw(events).track_end();
  const Bytes dump = DumpBuilder().sequence(s, Nibbles::kRaw, "HQ").build();
  const std::string sc_start = kRule +
                               ";   <MTrk>  Header Info.\n"
                               ";     Track No.    : 2\n"
                               ";     Orignal      : SONG 1 TRACK 1\n"
                               ";     Block Length : ???? (byte)\n" +
                               kRule + "@MTrk 2\n 001|1|000 @CH 2";
  const std::string qyt_start = kRule +
                                ";   <STrk>  Header Info.\n"
                                ";     Track No.    : 1\n"
                                ";     Orignal      : SONG 1 TRACK 1\n" +
                                kRule + "@STrk 1\n";
  // No pattern or song header comes before the track, so the `s` and `q` outputs go from their
  // preamble straight to the track's header block. Only `q` has a second @END for the text as a
  // whole.
  const struct {
    const char* option;
    std::string out;
  } runs[] = {
      {"a", kBanner + std::string("\nDEVICE NO = 0\n\nDATA TYPE = HQSEQ DATA\n") +
                "\n001,0010 : F0 00       !SONG 1 TRACK 1 START\n" + want.all},
      {nullptr, kBanner + std::string("\nSONG 1 TRACK 1 START\n") + want.plain +
                    "\nTRACK END\n=========================="},
      {"s", kScPreamble + sc_start + want.sc + "\n@END\n"},
      {"q", kQytPreamble + qyt_start + want.qyt + "\n@END\n@END\n"},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.option != nullptr ? run.option : "none");
    RunResult r = run_bytes(dump, run.option);
    EXPECT_EQ(visible(r.out), visible(run.out));
    EXPECT_EQ(r.status, 0);
  }
}

}  // namespace

// A long delta with no high bits, A0 30, is 48 ticks: two beats. Positions
// 0x1A and 0x24 for the deltas, 0x2E for the track end.
TEST(Stream, LongDeltaOfTwoBeatsInEveryForm) {
  // The second delta carries the time from beat 3 over the bar line: 48 and 48 ticks are four
  // beats of 24, so the last note is at 002-1-00. Positions are the same in all forms, while `s`
  // doubles the gate from 5 to 10.
  Forms want;
  want.all =
      "\n001,0014 : C5 3C 40    ! 001-1-00    C3   G005     V064"
      "\n001,001A : A0 30       ! 001-1-00 * DELTA_T G048 "
      "\n001,001E : C5 3E 40    ! 001-3-00    D3   G005     V064"
      "\n001,0024 : A0 30       ! 001-3-00 * DELTA_T G048 "
      "\n001,0028 : C5 40 40    ! 002-1-00    E3   G005     V064"
      "\n001,002E : F2          !" +
      kTrackEndAll;
  want.plain =
      "\n 001-1-00    C3   G005     V064"
      "\n 001-3-00    D3   G005     V064"
      "\n 002-1-00    E3   G005     V064";
  want.sc =
      "\n 001|1|000    C3     64    0|010 "
      "\n 001|3|000    D3     64    0|010 "
      "\n 002|1|000    E3     64    0|010 ";
  want.qyt =
      "\n 001|1|000    C3     064    0|005 "
      "\n 001|3|000    D3     064    0|005 "
      "\n 002|1|000    E3     064    0|005 ";
  expect_song_track_in_every_form(
      {0xC5, 0x3C, 0x40, 0xA0, 0x30, 0xC5, 0x3E, 0x40, 0xA0, 0x30, 0xC5, 0x40, 0x40}, want);
}

// Long notes whose second byte has its top bit set: the gate takes its low
// seven bits, D0 85 is gate 5 and D2 FF gate 2 x 128 + 7F = 383 (15 beats and
// 23 ticks); the last note has the top bit in its note and velocity too.
TEST(Stream, LongNoteGateTakesSevenBitsOfItsLowByte) {
  // Without the mask D0 85 would give 133 ticks instead of 5, and D2 FF would give 511 instead of
  // 383. In the last note BC and C0 lose their top bit and become 3C and 40, the same C3 at
  // velocity 64 as in the first.
  Forms want;
  want.all =
      "\n001,0014 : D0 85 3C 40 ! 001-1-00    C3   G005     V064"
      "\n001,001C : 98          ! 001-1-00 * DELTA_T G024 "
      "\n001,001E : D2 FF 3E 40 ! 001-2-00    D3   G383     V064"
      "\n001,0026 : 98          ! 001-2-00 * DELTA_T G024 "
      "\n001,0028 : D0 85 BC C0 ! 001-3-00    C3   G005     V064"
      "\n001,0030 : F2          !" +
      kTrackEndAll;
  want.plain =
      "\n 001-1-00    C3   G005     V064"
      "\n 001-2-00    D3   G383     V064"
      "\n 001-3-00    C3   G005     V064";
  // Gates are doubled here: 383 becomes 766 = 15 x 48 + 46. Long notes in the `s` form have one
  // blank less before the velocity than short ones do, a difference the `q` form does not have, so
  // these lines can't be copied from a test with short notes.
  want.sc =
      "\n 001|1|000    C3    64    0|010 "
      "\n 001|2|000    D3    64    15|046 "
      "\n 001|3|000    C3    64    0|010 ";
  want.qyt =
      "\n 001|1|000    C3     064    0|005 "
      "\n 001|2|000    D3     064    15|023 "
      "\n 001|3|000    C3     064    0|005 ";
  expect_song_track_in_every_form(
      {0xD0, 0x85, 0x3C, 0x40, 0x98, 0xD2, 0xFF, 0x3E, 0x40, 0x98, 0xD0, 0x85, 0xBC, 0xC0}, want);
}
