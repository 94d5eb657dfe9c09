// Nibble pairs, event lengths, and events cut by block boundaries. Sequence
// blocks are sent as "HQ" blocks here so that block 1 is already sequence data:
// block 1's payload starts at 0x10, block 2's at 0x221.
#include <gtest/gtest.h>

#include "capture.h"
#include "sequence.h"

using namespace vekfix;

namespace {

// What a run with option "a" prints before the first event of block 1. The header lines come again
// at each further block, as kNextBlock, so the expected texts below show exactly where a block
// boundary fell.
const std::string kAllHead = std::string(kBanner) + "\nDEVICE NO = 0\n\nDATA TYPE = HQSEQ DATA\n";
const std::string kNextBlock = "\nDEVICE NO = 0\n\nDATA TYPE = HQSEQ DATA\n";

Bytes sequence_dump(const EventStream& events, Nibbles form = Nibbles::kRaw) {
  return DumpBuilder().sequence(events, form, "HQ").build();
}

}  // namespace

// A pair is one data byte, high half first, and each half may be a plain value or a hexadecimal
// digit of either case. The two odd results further down fit the low four bits of the byte less
// 0x37: 0x3A gives 3, and 0xFF gives 0xC8 and so 8.
TEST(Nibbles, RawAndAsciiForms) {
  EXPECT_EQ(vek::decode_nibble_pair(0x0A, 0x05), 0xA5);
  EXPECT_EQ(vek::decode_nibble_pair('A', '5'), 0xA5);
  EXPECT_EQ(vek::decode_nibble_pair('a', 'f'), 0xAF);
  EXPECT_EQ(vek::decode_nibble_pair('7', '8'), 0x78);
  EXPECT_EQ(vek::decode_nibble_pair(0x0F, 0x00), 0xF0);
  // No byte is rejected: the same rule gives every byte some value.
  EXPECT_EQ(vek::nibble_value(0x39), 9);
  EXPECT_EQ(vek::nibble_value(0x3A), 3);
  EXPECT_EQ(vek::nibble_value(0xFF), 8);
  EXPECT_EQ(vek::nibble_value(0x00), 0);
}

// Lengths count data bytes, status included, and each takes two raw bytes in the dump. Zero means
// that no event starts with this byte; framing meets 0x45 or 0xFF in that place with a NOTE ERROR,
// as a later test shows. The longest entry, 32 for F3, is the pattern header.
TEST(EventLength, EveryStatusByte) {
  for (int s = 0; s < 256; ++s) {
    int expected;
    if (s < 0x80)
      expected = 0;
    else if (s < 0xA0)
      expected = 1;
    else if (s < 0xC0)
      expected = 2;
    else if (s < 0xD0)
      expected = 3;
    else if (s < 0xE0)
      expected = 4;
    else if (s < 0xF0)
      expected = 1;
    else {
      // Indexed by the low half of the status, so the fourth entry is F3 and the last one FF.
      static const int kF[16] = {2, 1, 1, 32, 0, 2, 0, 0, 1, 2, 3, 3, 2, 3, 2, 0};
      expected = kF[s - 0xF0];
    }
    EXPECT_EQ(vek::event_length(static_cast<uint8_t>(s)), expected) << std::hex << s;
  }
}

// The three payloads end with a whole event, with one byte of a four-byte note, and with two bytes
// of a three-byte note. The position must move by the full 512 raw bytes each time; if it stopped
// at the start of the cut event, the positions printed for later blocks would be off.
TEST(Framing, PositionMovesByTheBlockSizeWhateverIsCut) {
  for (Bytes data :
       {Bytes(256, 0xF8), Bytes(255, 0xF8) + Bytes{0xD1}, Bytes(254, 0xF8) + Bytes{0xC5, 0x3C}}) {
    Capture cap;
    cap.rs().list_mode = vek::LIST_ALL;
    cap.rs().stream_pos = 0x10;
    Bytes raw = nibble_pairs(data);
    std::copy(raw.begin(), raw.end(), cap.rs().blk_buf);
    vek::decode_sequence_block(cap.rs());
    EXPECT_EQ(cap.rs().stream_pos, 0x10 + 512);
  }
}

TEST(Framing, CutEventsAreCompletedAtTheNextBlocksFirstByte) {
  struct Case {
    Bytes event;
    int in_first;  // data bytes before the boundary
    std::string line;
  } cases[] = {
      {{0xFC, 0x05}, 1, "FC 05       ! 001-1-00 PROG 5"},
      {{0xC5, 0x3C, 0x40}, 2, "C5 3C 40    ! 001-1-00    C3   G005     V064"},
      {{0xC5, 0x3C, 0x40}, 1, "C5 3C 40    ! 001-1-00    C3   G005     V064"},
      {{0xD1, 0x05, 0x3C, 0x40}, 3, "D1 05 3C 40 ! 001-1-00    C3   G133     V064"},
      {{0xD1, 0x05, 0x3C, 0x40}, 2, "D1 05 3C 40 ! 001-1-00    C3   G133     V064"},
      {{0xD1, 0x05, 0x3C, 0x40}, 1, "D1 05 3C 40 ! 001-1-00    C3   G133     V064"},
  };
  // The fill leaves exactly in_first bytes of the event in block 1, and the E3 behind it shows
  // where framing resumes. The completed event is listed once, at 0x221, where its second part
  // begins, not where it started. With one of four bytes before the boundary, three remain, so E3
  // is expected at 0x221 + 2 * 3 = 0x227.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.event.size()) + "/" + std::to_string(c.in_first));
    EventStream s;
    s.fill_to(256 - static_cast<size_t>(c.in_first)).raw(c.event).raw({0xE3});
    RunResult r = run_bytes(sequence_dump(s), "a");
    // Framing goes on right after the completed bytes.
    char next[64];
    std::snprintf(next, sizeof next, "\n002,%04X : E3          ! 001-1-00 @CH 3",
                  0x221 + 2 * (static_cast<int>(c.event.size()) - c.in_first));
    EXPECT_EQ(r.out, kAllHead + kNextBlock + "\n002,0221 : " + c.line + next);
    EXPECT_EQ(r.status, 0);
  }
}

// The counterpart of a cut: 253 fill bytes and a three-byte note make exactly 256, so nothing is
// held over. The note is listed in block 1 at 0x10 + 2 * 253 = 0x20A, and block 2 starts with an
// event of its own.
TEST(Framing, EventEndingOnTheLastDataByteIsRenderedInItsBlock) {
  EventStream s;
  s.fill_to(253).raw({0xC5, 0x3C, 0x40, 0xE1});
  RunResult r = run_bytes(sequence_dump(s), "a");
  EXPECT_EQ(r.out, kAllHead + "\n001,020A : C5 3C 40    ! 001-1-00    C3   G005     V064" +
                       kNextBlock + "\n002,0221 : E1          ! 001-1-00 @CH 1");
}

// Only F0 fits in block 1. Its code byte, 0x12, holds the song in the high half and the track in
// the low half, both counted from 0, hence SONG 2 TRACK 3.
TEST(Framing, TrackStartAsTheLastDataByte) {
  EventStream s;
  s.fill_to(255).song_track(1, 2);
  RunResult r = run_bytes(sequence_dump(s), "a");
  EXPECT_EQ(r.out, kAllHead + kNextBlock + "\n002,0221 : F0 12       !SONG 2 TRACK 3 START\n");
}

// The same events in both nibble forms must give one text, including the note cut after its first
// byte. The expected lines also show drum naming being switched on and off: note 0x3C is BD3 after
// program 30, but C3 again once the track has ended.
TEST(Framing, RawAndAsciiNibblesDecodeAlike) {
  EventStream s;
  s.song_track(0, 0).raw({0xFC, 0x1E, 0xC2, 0x24, 0x64, 0xD1, 0x05, 0x3C, 0x40, 0xF2});
  s.fill_to(255).raw({0xC5, 0x3C, 0x40});
  const std::string expected = kAllHead +
                               "\n001,0010 : F0 00       !SONG 1 TRACK 1 START\n"
                               "\n001,0014 : FC 1E       ! 001-1-00 PROG 30"
                               "\n001,0018 : C2 24 64    ! 001-1-00    BD1   G002     V100"
                               "\n001,001E : D1 05 3C 40 ! 001-1-00    BD3   G133     V064"
                               "\n001,0026 : F2          !TRACK END"
                               "\n                      |==========================" +
                               kNextBlock +
                               "\n002,0221 : C5 3C 40    ! 001-1-00    C3   G005     V064";
  for (Nibbles form : {Nibbles::kRaw, Nibbles::kAscii}) {
    RunResult r = run_bytes(sequence_dump(s, form), "a");
    EXPECT_EQ(visible(r.out), visible(expected)) << (form == Nibbles::kRaw ? "raw" : "ASCII");
    EXPECT_EQ(r.status, 0);
  }
}

// The F8 bytes show only as gaps in the positions: two of them push the first event from 0x10 to
// 0x14, and the one after the track start moves E1 from 0x18 to 0x1A. They do not advance the
// musical time either, so both events stay at bar 1, beat 1 in all four forms.
TEST(Framing, F8BytesLeaveNoTraceButCountTheirTwoRawBytes) {
  EventStream s;
  s.raw({0xF8, 0xF8}).song_track(0, 0).raw({0xF8, 0xE1, 0xF8, 0xF8, 0xC5, 0x3C, 0x40, 0xF8});
  s.track_end();
  const Bytes dump = sequence_dump(s);
  const std::string rule = ";*====================================*\n";
  struct Case {
    const char* option;
    std::string out;
  } cases[] = {
      {"a", kAllHead + "\n001,0014 : F0 00       !SONG 1 TRACK 1 START\n"
                       "\n001,001A : E1          ! 001-1-00 @CH 1"
                       "\n001,0020 : C5 3C 40    ! 001-1-00    C3   G005     V064"
                       "\n001,0028 : F2          !TRACK END"
                       "\n                      |=========================="},
      {nullptr, std::string(kBanner) + "\nSONG 1 TRACK 1 START\n"
                                       "\n 001-1-00 @CH 1"
                                       "\n 001-1-00    C3   G005     V064"
                                       "\nTRACK END\n=========================="},
      {"s", kScPreamble + rule +
                ";   <MTrk>  Header Info.\n"
                ";     Track No.    : 2\n"
                ";     Orignal      : SONG 1 TRACK 1\n"
                ";     Block Length : ???? (byte)\n" +
                rule +
                "@MTrk 2\n 001|1|000 @CH 2"
                "\n 001|1|000 @CH 1"
                "\n 001|1|000    C3     64    0|010 "
                "\n@END\n"},
      {"q", kQytPreamble + rule +
                ";   <STrk>  Header Info.\n"
                ";     Track No.    : 1\n"
                ";     Orignal      : SONG 1 TRACK 1\n" +
                rule +
                "@STrk 1\n"
                "\n 001|1|000 @CH 1"
                "\n 001|1|000    C3     064    0|005 "
                "\n@END\n"
                "@END\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option ? c.option : "none");
    RunResult r = run_bytes(dump, c.option);
    EXPECT_EQ(visible(r.out), visible(c.out));
    EXPECT_EQ(r.status, 0);
  }
}

// A header takes 32 data bytes, so the last place it can start is 224, raw position 0x10 + 2 * 224
// = 0x1D0. One byte later it would cross the boundary, and unlike a cut note it is not held over:
// the run ends with status -1 before any of the header is listed.
TEST(Framing, PatternHeaderMustFitInItsBlock) {
  EventStream fits;
  fits.fill_to(224).pattern(PatternHeader());
  RunResult ok = run_bytes(sequence_dump(fits), "a");
  EXPECT_EQ(ok.status, 0);
  EXPECT_NE(ok.out.find("\n001,01D0 : F3 01       ! *** PATTERN HEADER 01 ***"), std::string::npos);

  EventStream cut;
  cut.fill_to(225).pattern(PatternHeader());
  RunResult bad = run_bytes(sequence_dump(cut), "a");
  EXPECT_EQ(bad.status, -1);
  EXPECT_EQ(bad.out, kAllHead);
  EXPECT_EQ(bad.err,
            "\n*** VEK START ***\n\rinput = 1\nPATTERN ERROR ( F3 )\nBLOCK COUNT = 1\nTOTAL COUNT "
            "= 01D2\n");
}

// A byte that starts no event ends the run, but lines already rendered stay in the output. In the
// first dump nothing was cut, so flag and count are both 0. In the second the note left one byte
// in block 1; after its completion the flag is 0 again while the count still reads 1, and the bad
// byte stands at 0x227.
TEST(Framing, NoteErrorShowsTheLastCut) {
  EventStream first;
  first.raw({0xE1, 0xE2, 0x45});
  RunResult r = run_bytes(sequence_dump(first), "a");
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(
      r.out,
      kAllHead +
          "\n001,0010 : E1          ! 001-1-00 @CH 1\n001,0012 : E2          ! 001-1-00 @CH 2");
  EXPECT_EQ(r.err,
            "\n*** VEK START ***\n\rinput = 1"
            "\nNOTE ERROR ( 45 )\nBLOCK COUNT = 1\nTOTAL COUNT = 0014\n"
            "BLOCK CONTINUE ( flg = 0 , count = 0 )\n");

  EventStream after_cut;
  after_cut.fill_to(255).raw({0xD1, 0x05, 0x3C, 0x40, 0xFF});
  r = run_bytes(sequence_dump(after_cut), "a");
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.err,
            "\n*** VEK START ***\n\rinput = 1\rinput = 2"
            "\nNOTE ERROR ( FF )\nBLOCK COUNT = 2\nTOTAL COUNT = 0227\n"
            "BLOCK CONTINUE ( flg = 0 , count = 1 )\n");
}

TEST(Framing, PendingEventWaitsOverOtherBlocks) {
  // A cut event in block 10 of a full dump, then a song data block, then the rest.
  EventStream s;
  // The first 0x40 of the later sequence block is the missing velocity, and the 255 F8 bytes only
  // fill that block up. The song header's text must come out whole before the note, which shows
  // that the held bytes survive a block of another kind.
  s.fill_to(254).raw({0xC5, 0x3C});
  Bytes rest = nibble_pairs(Bytes{0x40} + Bytes(255, 0xF8));
  Bytes dump = DumpBuilder()
                   .song_headers_and_setup()
                   .sequence(s)
                   .block("SQ", song_header_payload(SongHeader(), 332))
                   .block("SS", rest)
                   .build();
  RunResult r = run_bytes(dump, nullptr);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("*** SONG HEADER 11 ***"), std::string::npos);
  EXPECT_TRUE(r.out.ends_with(" - ( 299 )\n\n 001-1-00    C3   G005     V064"))
      << visible(r.out.substr(r.out.size() - 80));
}

// The event loop of each listing puts note lines together from tables of its
// own; every gate a long note can carry (0 to 2047 ticks), at the start of a
// track, against the columns as defined: "G%03d " then the velocity in the
// plain and all-information listings, the velocity then " beats|ticks "
// with 24 ticks a beat in the QYT text and 48 in the SC text (where a long
// note's velocity stands one to the left of a short one's).
TEST(Framing, EveryNoteGateInTheColumnsOfEachListing) {
  // One capture serves all 32 blocks of a mode, so lines pile up in gate order and line g belongs
  // to gate g.
  for (int16_t mode : {vek::LIST_NONE, vek::LIST_ALL, vek::LIST_SC, vek::LIST_QYT}) {
    Capture cap;
    cap.rs().list_mode = mode;
    cap.rs().out_on = 1;
    cap.rs().block_no = 1;
    for (int first = 0; first < 2048; first += 64) {  // 64 notes of 4 bytes fill a block
      Bytes data;
      for (int g = first; g < first + 64; ++g) {
        // The gate's upper four bits go into the status byte and its lower seven into the next
        // one: 133 becomes D1 05. With 2047 both fields are full, DF 7F, so the loop covers the
        // whole range.
        for (uint8_t b : {static_cast<uint8_t>(0xD0 | g >> 7), static_cast<uint8_t>(g & 0x7F),
                          uint8_t{0x3C}, uint8_t{0x40}}) {
          data.push_back(b);
        }
      }
      Bytes raw = nibble_pairs(data);
      std::copy(raw.begin(), raw.end(), cap.rs().blk_buf);
      vek::decode_sequence_block(cap.rs());
    }
    std::vector<std::string> lines;
    const std::string out = cap.out();
    // Each event's line opens with a newline rather than ending in one, so a line runs from behind
    // one newline up to the next, and the last one to the end of the text.
    for (size_t at = out.find('\n'); at != std::string::npos;) {
      const size_t next = out.find('\n', at + 1);
      lines.push_back(out.substr(at + 1, next == std::string::npos ? next : next - at - 1));
      at = next;
    }
    // An assertion that stops the test, since the loop below indexes lines by gate and would read
    // past the end if any were missing.
    ASSERT_EQ(lines.size(), 2048u) << mode;
    for (int g = 0; g < 2048; ++g) {
      char column[64];
      if (mode == vek::LIST_SC) {
        std::snprintf(column, sizeof column, "    C3    64    %d|%03d ", g / 24, 2 * (g % 24));
      } else if (mode == vek::LIST_QYT) {
        std::snprintf(column, sizeof column, "    C3     064    %d|%03d ", g / 24, g % 24);
      } else {
        std::snprintf(column, sizeof column, "    C3   G%03d     V064", g);
      }
      const std::string& line = lines[static_cast<size_t>(g)];
      const std::string tail = column;
      // Must stop the test as well: with a line shorter than the tail, the unsigned subtraction in
      // the next check would wrap around. Only the tail is compared, because the front of the line
      // depends on mode and position.
      ASSERT_GE(line.size(), tail.size()) << mode << " gate " << g;
      EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << mode << " gate " << g;
    }
  }
}

// The payload is unpacked many bytes at a time; every byte value, in either
// place of a pair, and both block sizes, must come out as the rule for one
// pair gives it (the rule itself is checked by hand above).
TEST(Nibbles, UnpackingAPayloadFollowsThePairRuleForEveryByte) {
  for (int16_t size : {int16_t{512}, int16_t{332}}) {
    for (int shift : {0, 1, 77}) {
      Capture cap;
      cap.rs().block_size = size;
      // For pair k this gives 5k in the first place and 5k + 1 + shift in the second, modulo 256.
      // As 5 is odd, k from 0 to 255 runs through all 256 byte values in both places with the full
      // block size. The three shifts change which values meet in a pair.
      for (int i = 0; i < 512; ++i)
        cap.rs().blk_buf[i] = static_cast<uint8_t>((i / 2 * 3 + (i % 2) * shift + i) & 0xFF);
      uint8_t data[vek::kMaxDataBytes + 4] = {};
      vek::unpack_payload(cap.rs(), data);
      // Two raw bytes make one data byte, so 256 or 166 results are compared, depending on the
      // block size.
      for (int k = 0; k < size / 2; ++k) {
        const uint8_t first = cap.rs().blk_buf[2 * k];
        const uint8_t second = cap.rs().blk_buf[2 * k + 1];
        EXPECT_EQ(data[k], vek::decode_nibble_pair(first, second))
            << size << " " << k << ": " << int{first} << " " << int{second};
      }
    }
  }
}
