// The example dump in examples/ is the one the builder makes, and every mode
// reads it to its last events and a normal end.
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

TEST(Example, EveryModeEndsNormallyAfterItsLastEvents) {
  // Song 2's only track starts at data byte 741 of the stream, byte 229 of
  // block 12, whose payload starts at 11 * 529 + 16 = 0x16CB: at 0x1895. Block
  // 12 ends in F8 padding, sent as 0F 08. The QYT text stops at that track start, after
  // song 1's third track: six drum bars (24 beats) and two more events.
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
       12},
      {"d",
       "\n012,18BB : 0F 08 0F 08 0F 08 0F 08 0F 08 0F 08 0F 08 0F 08  : ................"
       // 6C brings the ten header characters and block 12's payload to a sum of
       // 0 modulo 128.
       "\n012,18CB :  ( CHECK SUM ) 6C\n\n",
       12},
      {"a",
       "\n012,1895 : F0 10       !SONG 2 TRACK 1 START\n"
       "\n012,1899 : E0          ! 001-1-00 @CH 0"
       "\n012,189B : FC 00       ! 001-1-00 PROG 0"
       "\n012,189F : C8 3C 40    ! 001-1-00    C3   G008     V064"
       "\n012,18A5 : 98          ! 001-1-00 * DELTA_T G024 "
       "\n012,18A7 : C8 43 40    ! 001-2-00    G3   G008     V064"
       "\n012,18AD : F2          !TRACK END\n                      |==========================",
       12},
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
       12},
      {"q", "\n 007|1|000 VELO_OFF 128\n 007|1|000 ~ -16\n@END\n\n@END\n", 11},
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
