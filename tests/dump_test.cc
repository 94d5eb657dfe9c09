// The hex dump listing (option d) and the line prefix.
#include "dump.h"

#include <gtest/gtest.h>

#include "capture.h"

using namespace vekfix;

namespace {

// One dump line written out from the rule: prefix, 16 "%02X " cells, " : ",
// and the characters with control bytes as dots.
std::string payload_line(int block, int pos, const uint8_t* bytes) {
  char prefix[32];
  // The position is masked to its low 16 bits and shown as four hex digits, so 0x10040 prints as
  // 0040. The block number is padded to at least three digits but not cut, so block 1000 takes
  // four.
  std::snprintf(prefix, sizeof prefix, "\n%03d,%04X : ", block, pos & 0xFFFF);
  std::string s = prefix;
  for (int i = 0; i < 16; ++i) {
    char cell[4];
    std::snprintf(cell, sizeof cell, "%02X ", bytes[i]);
    s += cell;
  }
  s += " : ";
  // Only bytes below 0x20 turn into dots. 0x7F and the bytes from 0x80 up go out unchanged, so the
  // expected text is not plain ASCII.
  for (int i = 0; i < 16; ++i) s += bytes[i] < 0x20 ? '.' : static_cast<char>(bytes[i]);
  return s;
}

// Builds the lines of one whole message that starts at pos, so payload must hold at least 512
// bytes (32 rows of 16). The offsets follow from the layout: block header at pos + 4, data at pos
// + 16, checksum at pos + 16 + 512 = pos + 528. The first message's QY HEADER line carries block
// 000; later messages show their own number there.
std::string message_lines(int block, int pos, const Bytes& payload, uint8_t checksum) {
  char buf[64];
  std::string s = "\n\t*** QY HEADER ***\n";
  std::snprintf(buf, sizeof buf, "\n%03d,%04X : ", block == 1 ? 0 : block, pos);
  s += buf;
  // The literal is split after \xF0 because a hex escape takes every hex digit that follows, and
  // the C would become part of it.
  s += "F0 43 00 7E  ( QY HEADER )  : \xF0"
       "C.~";
  s += "\n\t*** block " + std::to_string(block) + " ***\n";
  std::snprintf(buf, sizeof buf, "\n%03d,%04X : ", block, pos + 4);
  s += buf;
  s += "04 0A 4C 4D 20 20 30 30 31 38 53 53  ( HEADER )  : ..LM  0018SS";
  for (int line = 0; line < 32; ++line)
    s += payload_line(block, pos + 16 + 16 * line, &payload[16 * line]);
  std::snprintf(buf, sizeof buf, "\n%03d,%04X :  ( CHECK SUM ) %02X\n\n", block, pos + 528,
                checksum);
  return s + buf;
}

}  // namespace

TEST(HexDump, TwoMessages) {
  Message first, second;
  for (int i = 0; i < 512; ++i) first.payload.push_back(static_cast<uint8_t>(i));
  second.payload = Bytes(512, 'A');
  // A checksum that does not follow from the data: the characters LM  0018SS sum to 584 and 512
  // times 65 adds a multiple of 128, so 128 - 584 % 128 would give 0x38, as in the first message.
  // Seeing 3C in the listing shows that the stored byte is printed.
  second.checksum = 0x3C;
  RunResult r = run_bytes(make_message(first) + make_message(second), "d");

  // The second message is shown at 211, 215, 221 ... 411, 421: the F7 is never counted.
  const std::string expected = std::string(kBanner) + message_lines(1, 0, first.payload, 0x38) +
                               message_lines(2, 0x211, second.payload, 0x3C);
  EXPECT_EQ(visible(r.out), visible(expected));
  EXPECT_EQ(r.status, 0);

  // The same positions, spelled out.
  EXPECT_NE(r.out.find("\n002,0211 : F0 43 00 7E  ( QY HEADER )  : \xF0"
                       "C.~\n"),
            std::string::npos);
  EXPECT_NE(
      r.out.find("\n002,0215 : 04 0A 4C 4D 20 20 30 30 31 38 53 53  ( HEADER )  : ..LM  0018SS\n"),
      std::string::npos);
  EXPECT_NE(r.out.find(
                "\n002,0221 : 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41  : AAAAAAAAAAAAAAAA"),
            std::string::npos);
  EXPECT_NE(r.out.find("\n002,0411 : 41 41"), std::string::npos);
  EXPECT_NE(r.out.find("\n002,0421 :  ( CHECK SUM ) 3C\n\n"), std::string::npos);
  EXPECT_NE(r.out.find(
                "\n001,0010 : 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F  : ................"),
            std::string::npos);
  EXPECT_NE(
      r.out.find(
          "\n001,0080 : 70 71 72 73 74 75 76 77 78 79 7A 7B 7C 7D 7E 7F  : pqrstuvwxyz{|}~\x7F"),
      std::string::npos);
  EXPECT_NE(r.out.find("\n001,0090 : 80 81 82 83 84 85 86 87 88 89 8A 8B 8C 8D 8E 8F  : "
                       "\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8D\x8E\x8F"),
            std::string::npos);
}

// A block of type SQ holds 332 payload bytes, which fill 20 rows and 12 cells of the next. The
// last four cells are shown as 20, and the checksum line stands at 16 + 336 = 352 = 0x160.
TEST(HexDump, SongDataBlockShowsFourBlanksAndCounts336) {
  Message m;
  m.type = "SQ";
  m.payload = Bytes(332, 'A');
  RunResult r = run_bytes(make_message(m), "d");
  const std::string tail =
      "\n001,0140 : 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41  : AAAAAAAAAAAAAAAA"
      "\n001,0150 : 41 41 41 41 41 41 41 41 41 41 41 41 20 20 20 20  : AAAAAAAAAAAA    "
      "\n001,0160 :  ( CHECK SUM ) 6E\n\n";
  // Without this check a shorter output would make the unsigned subtraction below wrap, and substr
  // would throw instead of reporting a failed test.
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  EXPECT_NE(
      r.out.find("\n001,0004 : 02 56 4C 4D 20 20 30 30 31 38 53 51  ( HEADER )  : .VLM  0018SQ"),
      std::string::npos);
  EXPECT_EQ(r.status, 0);
}

// Enough messages to pass both display limits: positions beyond 0xFFFF, which wrap, and block
// numbers beyond 999, which widen.
TEST(HexDump, PositionsWrapAndBlockNumbersGrow) {
  Bytes input;
  for (int i = 0; i < 1000; ++i) input = input + make_message(Message());
  RunResult r = run_bytes(input, "d");
  EXPECT_EQ(r.status, 0);
  // Block 125's message starts at 124 * 529 = 0x1003C.
  EXPECT_NE(r.out.find("\n125,0040 : 04 0A 4C 4D"), std::string::npos);
  // Block 1000's block header is at 999 * 529 + 4 = 0x8105B.
  EXPECT_NE(r.out.find("\n\t*** block 1000 ***\n\n1000,105B : 04 0A 4C 4D"), std::string::npos);
  EXPECT_NE(r.err.find("TOTAL BLOCK COUNT = 1000\n"), std::string::npos);
}

TEST(LinePrefix, ByMode) {
  struct Case {
    int16_t mode, out_on;
    const char* expected;
  } cases[] = {
      {vek::LIST_DUMP, 1, "\n007,1244 : "},
      {vek::LIST_ALL, 1, "\n007,1244 : "},
      {vek::LIST_ALL, 0, "\n007,1244 : "},
      {vek::LIST_NONE, 1, "\n"},
      {vek::LIST_SC, 1, "\n"},
      {vek::LIST_SC, 0, ""},
      {vek::LIST_QYT, 0, ""},
      {vek::LIST_QYT, 1, "\n"},
  };
  for (const Case& c : cases) {
    Capture cap;
    cap.rs().list_mode = c.mode;
    cap.rs().out_on = c.out_on;
    cap.rs().block_no = 7;
    // With the 16 passed below, the position is 0x31244, of which the prefix keeps 1244.
    cap.rs().stream_pos = 0x31234;
    vek::line_prefix(cap.rs(), 16);
    EXPECT_EQ(cap.out(), c.expected) << c.mode << "/" << c.out_on;
  }
}

// The percent signs show that the text is not taken as a format string; with out_on at 0 nothing
// is printed.
TEST(PrintIfOn, WritesTextUnchanged) {
  Capture cap;
  vek::print_if_on(cap.rs(), "100% %d\n");
  cap.rs().out_on = 0;
  vek::print_if_on(cap.rs(), "hidden");
  EXPECT_EQ(cap.out(), "100% %d\n");
}

// The empty marker gets no special treatment and moves by 13 like a real start. 0x7FFFFFF8 + 13
// has to come out as the wrapped bit pattern 0x80000005.
TEST(ShiftTrackStarts, AddsThirteenToEveryEntry) {
  Capture cap;
  vek::RunState& rs = cap.rs();
  rs.track_start[0] = 0;
  rs.track_start[1] = vek::NIBBLE_EMPTY;
  rs.track_start[2] = 0x7FFFFFF8;  // a 32-bit addition that wraps
  rs.track_start[3] = 0x140;
  vek::shift_track_starts(rs);
  EXPECT_EQ(rs.track_start[0], 13);
  EXPECT_EQ(rs.track_start[1], 0xFEFE + 13);
  EXPECT_EQ(rs.track_start[2], static_cast<int32_t>(0x80000005u));
  EXPECT_EQ(rs.track_start[3], 0x14D);
}
