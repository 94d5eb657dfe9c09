// The example dump in examples/ is the one the builder makes, and every mode
// reads it to a normal end.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "capture.h"
#include "example_dump.h"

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
    // The QYT text stops at song 2's first track, inside block 12.
    const bool qyt = option && option[0] == 'q';
    EXPECT_TRUE(r.err.ends_with(qyt ? "\n*** VEK NORMAL END ***\nTOTAL BLOCK COUNT = 11\n"
                                    : "\n*** VEK NORMAL END ***\nTOTAL BLOCK COUNT = 12\n"));
    EXPECT_EQ(r.out.find("ABNOMAL"), std::string::npos);
  }
}

TEST(Example, PassesTheDumpCheck) {
  RunResult r = run_bytes(example_dump(), "c");
  EXPECT_EQ(r.out,
            "12 BLOCKS : 0 CHECK SUM ERROR(S), 0 BYTE COUNT ERROR(S), 0 DATA BYTE ERROR(S)\n");
  EXPECT_TRUE(r.err.ends_with("\n*** VEK NORMAL END ***\nTOTAL BLOCK COUNT = 12\n"));
  EXPECT_EQ(r.status, 0);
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
           "   3/ 4 = mesure ( 017 ) - ( 299 )",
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
