// The example dump in examples/ is the one the builder makes, and every mode
// reads it to a normal end.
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

TEST(Example, EveryModeEndsNormally) {
  const Bytes dump = example_dump();
  for (const char* option : {static_cast<const char*>(nullptr), "d", "a", "s", "q"}) {
    SCOPED_TRACE(option ? option : "none");
    RunResult r = run_bytes(dump, option);
    EXPECT_EQ(r.status, 0);
    // The QYT text stops at song 2's first track, inside block 13.
    const bool qyt = option && option[0] == 'q';
    EXPECT_TRUE(r.err.ends_with(qyt ? "\n*** VEK NORMAL END ***\nTOTAL BLOCK COUNT = 12\n"
                                    : "\n*** VEK NORMAL END ***\nTOTAL BLOCK COUNT = 13\n"));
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
            "example-song1.mid : tracks 4, notes 119\n"
            "example-song2.mid : tracks 1, notes 2\n"
            "example-pattern01.mid : tracks 4, notes 23\n"
            "example-pattern02.mid : tracks 2, notes 9\n");
  ASSERT_EQ(files.files.size(), 4u);
  // Song 1 turns to 3/4 at measure 9, where the rhythm track's fill ends on
  // a crash in measure 10; pattern 01 is one bar of 4/4, pattern 02 two of 3/4.
  const std::vector<std::string> conductors[] = {
      {"0 name SONG 1", "0 tempo 454545", "0 time 4/4", "15360 time 3/4", "18240 end"},
      {"0 name SONG 2", "0 tempo 500000", "0 time 4/4", "1920 end"},
      {"0 name ROCK  01", "0 tempo 500000", "0 time 4/4", "1920 end"},
      {"0 name BALLAD 2", "0 tempo 833333", "0 time 3/4", "2880 end"},
  };
  for (size_t i = 0; i < 4; ++i) {
    SmfFile f = read_smf(files.files[i].second);
    ASSERT_FALSE(f.tracks.empty());
    EXPECT_EQ(f.tracks[0], conductors[i]) << files.files[i].first;
  }
}
