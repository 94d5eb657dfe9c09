// The example dump in examples/ is the one the builder makes, and every mode
// reads it to its last events and a normal end.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "capture.h"
#include "example_dump.h"
#include "smf_reader.h"

using namespace vekfix;

namespace {
Bytes committed_example() {
  std::ifstream f(VEK_EXAMPLES "/example.syx", std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
}  // namespace

TEST(Example, CommittedFileMatchesItsBuilder) {
  Bytes file = committed_example();
  ASSERT_FALSE(file.empty()) << "examples/example.syx is missing";
  EXPECT_EQ(file, example_dump())
      << "rebuild it with: build/tests/make_example examples/example.syx";
}

TEST(Example, EveryModeEndsNormallyAfterItsLastEvents) {
  // Song 1's rhythm track (29 data bytes) follows its third track, so song
  // 2's only track starts at data byte 741 + 29 = 770 of the stream, byte 2 of
  // block 13, whose payload starts at 12 * 529 + 16 = 0x18DC: at 0x18E0. The
  // crash (C2 2C 70) that ends the rhythm track is cut after its second byte
  // by the end of block 12. Block 13 ends in F8 padding, sent as 0F 08. The
  // QYT text stops at song 2's track start, after the rhythm track's fill in
  // bar 9 (four beats a bar in the time position, whatever the signature).
  const std::string rule = ";*====================================*\n";
  struct Case {
    const char* option;
    std::string tail;
    int blocks;
  } cases[] = {
      {nullptr,
       "\nSONG 2 TRACK 1 START\n"
       "\n 001-1-00 @CH 0"
       "\n 001-1-00 PROG 0"
       "\n 001-1-00    C3   G008     V064"
       "\n 001-2-00    G3   G008     V064"
       "\nTRACK END\n==========================",
       13},
      {"d",
       "\n013,1ACC : 0F 08 0F 08 0F 08 0F 08 0F 08 0F 08 0F 08 0F 08  : ................"
       // The ten header characters add up to 584, block 13's payload to 5728
       // (70 F2, song 2's 13 bytes: 185; 241 F8 bytes of 23 each); 6312 is 40
       // modulo 128, and 58 (88) makes it 0.
       "\n013,1ADC :  ( CHECK SUM ) 58\n\n",
       13},
      {"a",
       "\n013,18E0 : F0 10       !SONG 2 TRACK 1 START\n"
       "\n013,18E4 : E0          ! 001-1-00 @CH 0"
       "\n013,18E6 : FC 00       ! 001-1-00 PROG 0"
       "\n013,18EA : C8 3C 40    ! 001-1-00    C3   G008     V064"
       "\n013,18F0 : 98          ! 001-1-00 * DELTA_T G024 "
       "\n013,18F2 : C8 43 40    ! 001-2-00    G3   G008     V064"
       "\n013,18F8 : F2          !TRACK END\n                      |==========================",
       13},
      {"s",
       "\n" + rule +
           ";   <MTrk>  Header Info.\n"
           ";     Track No.    : 2\n"
           ";     Orignal      : SONG 2 TRACK 1\n"
           ";     Block Length : ???? (byte)\n" +
           rule +
           "@MTrk 2\n 001|1|000 @CH 2"
           "\n 001|1|000 @CH 0"
           "\n 001|1|000 PROG 0"
           "\n 001|1|000    C3     64    0|016 "
           "\n 001|2|000    G3     64    0|016 "
           "\n@END\n",
       13},
      {"q",
       // A song track plays drum names only after a program 30, so the rhythm
       // track's HHC (47) and crash (44) are listed as B1 and G#1.
       "\n 009|3|000    B1     080    0|002 "
       "\n 009|4|000    G#1    112    0|002 \n@END\n\n@END\n",
       12},
  };
  const Bytes dump = example_dump();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option ? c.option : "none");
    RunResult r = run_bytes(dump, c.option);
    EXPECT_EQ(r.status, 0);
    ASSERT_GE(r.out.size(), c.tail.size());
    EXPECT_EQ(visible(r.out.substr(r.out.size() - c.tail.size())), visible(c.tail));
    EXPECT_TRUE(r.err.ends_with(
        "\n*** VEK NORMAL END ***\nTOTAL BLOCK COUNT = " + std::to_string(c.blocks) + "\n"));
    EXPECT_EQ(r.out.find("ABNOMAL"), std::string::npos);
  }
}

TEST(Example, HoldsWhatTheReadmeShows) {
  const Bytes dump = example_dump();
  RunResult all = run_bytes(dump, "a");
  for (const char* piece : {
           "*** SONG HEADER 1 ***",
           "TEMPO = 132",
           "*** SETUP DATA 9 ***",
           " *** PATTERN HEADER 01 ***",
           " *** PATTERN HEADER 02 ***",
           "POINTER C2 = FEFEh ( DATA EMPTY )",
           "TRACK RT START",
           "SONG 1 TRACK 3 START",
           "SONG 2 TRACK 1 START",
           "BD1",
           "   3/ 4 = mesure ( 009 ) - ( 299 )",
           "SONG 1 TRACK 8 START",
       }) {
    EXPECT_NE(all.out.find(piece), std::string::npos) << piece;
  }
  // Block 11's payload starts at 10 * 529 + 16 = 0x14BA; the note there was cut
  // two bytes in, so the next event follows one data byte later.
  EXPECT_NE(
      all.out.find("\n011,14BA : CC 40 58    ! 001-3-00    E3   G012     V088\n011,14BC : 98 "),
      std::string::npos);
  RunResult qyt = run_bytes(dump, "q");
  EXPECT_NE(qyt.out.find("@STrk 3\n"), std::string::npos);
  EXPECT_EQ(qyt.out.find("SONG 2"), std::string::npos);  // the run stops at song 2
  RunResult sc = run_bytes(dump, "s");
  EXPECT_NE(sc.out.find(";     Orignal      : SONG 2 TRACK 1\n"), std::string::npos);
}

TEST(Example, MidiExportKeepsEveryPatternWithinItsBars) {
  vek::MemoryFileStore files;
  RunResult r = run_midi(example_dump(), files, "", "example.syx");
  EXPECT_EQ(r.status, 0);
  // Song 1: 32 + 8 + 72 + 7 notes; the patterns 4 + 3 + 4 + 12 and 6 + 3.
  EXPECT_EQ(r.out,
            "example-song01.mid : tracks 4, notes 119\n"
            "example-song02.mid : tracks 1, notes 2\n"
            "example-pattern01.mid : tracks 4, notes 23\n"
            "example-pattern02.mid : tracks 2, notes 9\n");
  ASSERT_EQ(files.files.size(), 4u);
  // Song 1 turns to 3/4 at measure 9, where the rhythm track's fill ends on
  // a crash in measure 10; pattern 01 is one bar of 4/4, pattern 02 two of 3/4.
  // The chords are markers in the conductor, a pattern's by track.
  const std::vector<std::string> conductors[] = {
      {"0 name SONG 1", "0 tempo 454545", "0 time 4/4", "0 marker C Major", "1920 marker C Major",
       "3840 marker C Major", "5760 marker G Major", "7680 marker C Major", "9600 marker C Major",
       "11520 marker C Major", "13440 marker G Major", "15360 time 3/4", "18240 end"},
      {"0 name SONG 2", "0 tempo 500000", "0 time 4/4", "1920 end"},
      {"0 name ROCK  01", "0 tempo 500000", "0 time 4/4", "0 marker C1 C Major",
       "0 marker C2 A Minor", "1920 end"},
      {"0 name BALLAD 2", "0 tempo 833333", "0 time 3/4", "2880 end"},
  };
  std::vector<SmfFile> smf;
  for (size_t i = 0; i < 4; ++i) {
    smf.push_back(read_smf(files.files[i].second));
    ASSERT_FALSE(smf[i].tracks.empty());
    EXPECT_EQ(smf[i].tracks[0], conductors[i]) << files.files[i].first;
  }
  // The starts of tracks: the program at time 0 folded into them (TRK 2's
  // Jazz Bass, TRK 3's and C1's drums from the first tick), RT's Voice OFF
  // giving no instrument name; BS's last note cut at the pattern's end.
  struct Case {
    size_t file, track;
    std::vector<std::string> first;  // the track's first events
  } cases[] = {
      {0,
       1,
       {"0 name TRK 1 Organ", "0 instrument Organ", "0 control 1 121 0", "0 program 1 16",
        "0 control 1 7 100", "0 control 1 10 0", "0 text @CH 0", "0 control 1 10 64", "0 text P01",
        "0 on 1 60 88"}},
      {0,
       2,
       {"0 name TRK 2 Jazz Bass", "0 instrument Jazz Bass", "0 control 2 121 0", "0 program 2 33",
        "0 control 2 7 100", "0 control 2 10 64", "0 text @CH 1", "0 text @OFS 2",
        "0 on 2 36 100"}},
      {0,
       3,
       {"0 name TRK 3 Drums", "0 instrument Drums", "0 control 10 121 0", "0 control 10 7 100",
        "0 control 10 10 127", "0 text @CH 9", "0 on 10 36 100", "0 on 10 42 80", "20 off 10 42"}},
      {0,
       4,
       {"0 name RHYTHM Drums", "0 instrument Drums", "0 control 10 121 0", "0 control 10 7 127",
        "0 control 10 10 64", "15360 on 10 36 112"}},
      {1,
       1,
       {"0 name TRK 1 Rck Piano", "0 instrument Rck Piano", "0 control 1 121 0", "0 program 1 1",
        "0 control 1 7 100", "0 control 1 10 64", "0 text @CH 0", "0 on 1 60 64", "160 off 1 60",
        "480 on 1 67 64", "640 off 1 67", "1920 end"}},
      {2, 4, {"0 name RT", "0 control 10 121 0", "0 on 10 36 100", "0 on 10 42 80"}},
      {3,
       1,
       {"0 name C1 Drums", "0 instrument Drums", "0 control 10 121 0", "0 on 10 36 112",
        "80 off 10 36"}},
      {3,
       2,
       {"0 name BS Syn  Bass", "0 instrument Syn  Bass", "0 control 7 121 0", "0 program 7 38",
        "0 control 7 7 100", "0 bend 7 9216", "0 on 7 40 88", "960 off 7 40", "960 on 7 43 88",
        "1920 off 7 43", "1920 on 7 45 88", "2880 off 7 45", "2880 end"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(files.files[c.file].first + " track " + std::to_string(c.track));
    ASSERT_LT(c.track, smf[c.file].tracks.size());
    const std::vector<std::string>& t = smf[c.file].tracks[c.track];
    ASSERT_GE(t.size(), c.first.size());
    EXPECT_EQ(std::vector<std::string>(t.begin(), t.begin() + c.first.size()), c.first);
  }
}
