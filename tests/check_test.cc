// The dump check (option c), on each of its ways of adding up a payload.
// Every checksum below is worked out by hand from
// the rule: the ten characters after the count bytes, the payload and the
// checksum add up to 0 modulo 128. "LM  0018" adds up to 418, so the header
// characters give 584 for "SS" (72 mod 128), 582 for "SQ" (70) and 571 for
// "HQ" (59).
#include <gtest/gtest.h>

#include <random>

#include "capture.h"
#include "driver.h"
#include "payload_sum.h"

using namespace vekfix;

namespace {

// The check adds up each payload in one of two ways: SSE2 where the target
// has it, and in plain words on the others, the page among them. Every test
// runs on each way that this build can compile.
struct SumWay {
  const char* name;
  vek::PayloadSum sum;
};
const SumWay kSumWays[] = {
    {"portable", vek::sum_payload_portable},
#if defined(__SSE2__)
    {"sse2", vek::sum_payload_sse2},
#endif
};

class Check : public ::testing::TestWithParam<SumWay> {
 protected:
  RunResult run_check(const Bytes& input, const char* option = "c") {
    Capture cap;
    cap.rs().payload_sum = GetParam().sum;
    vek::MemorySource in(input.data(), input.size());
    const int status = vek::run_listing_status(cap.rs(), in, "t.syx", option);
    return {cap.out(), cap.err(), status, cap.rs().stream_pos};
  }
};

void PrintTo(const SumWay& way, std::ostream* os) {
  *os << way.name;
}

std::string way_name(const ::testing::TestParamInfo<SumWay>& way) {
  return way.param.name;
}

const Bytes kHeaderOnly = {0xF0, 0x43, 0x00, 0x7E};

std::string summary(int blocks, int checksums, int counts, int data) {
  return std::to_string(blocks) + " BLOCKS : " + std::to_string(checksums) +
         " CHECK SUM ERROR(S), " + std::to_string(counts) + " BYTE COUNT ERROR(S), " +
         std::to_string(data) + " DATA BYTE ERROR(S)\n";
}

// 511 bytes of 10 and a first byte 07: 8183, with "SS" 8767, 63 mod 128, so
// the checksum is 41.
Message ss_message(uint8_t checksum = 0x41) {
  Message m;
  m.payload = Bytes(512, 0x10);
  m.payload[0] = 0x07;
  m.checksum = checksum;
  return m;
}

// A message with the count bytes and the type letters given, a payload of
// zeros and the checksum byte given.
Bytes raw_message(uint8_t high, uint8_t low, const char* type, uint8_t checksum) {
  Bytes m = kHeaderOnly + Bytes{high, low, 'L', 'M', ' ', ' ', '0', '0', '1', '8'};
  m.push_back(static_cast<uint8_t>(type[0]));
  m.push_back(static_cast<uint8_t>(type[1]));
  m.resize(m.size() + payload_size(type), 0);
  m.push_back(checksum);
  m.push_back(0xF7);
  return m;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(EachWay, Check, ::testing::ValuesIn(kSumWays), way_name);

TEST_P(Check, SoundDumpOfEveryTypePasses) {
  Message song;  // 332 bytes of 41: 21580, 76 mod 128; with "SQ" 18, so 6E
  song.type = "SQ";
  song.payload = Bytes(332, 'A');
  song.checksum = 0x6E;
  Message hq;  // 512 bytes of 7F add up to 0 mod 128; "HQ" leaves 59, so 45
  hq.type = "HQ";
  hq.payload = Bytes(512, 0x7F);
  hq.checksum = 0x45;
  RunResult r = run_check(make_message(ss_message()) + make_message(song) + make_message(hq), "c");
  EXPECT_EQ(r.out, summary(3, 0, 0, 0));  // no banner: the summary is the whole listing
  EXPECT_EQ(visible(r.err), visible(kStart + progress(1, 3) + normal_end(3)));
  EXPECT_EQ(r.status, 0);
}

TEST_P(Check, ADumpWithoutBlocksFailsAfterItsSummary) {
  // Only framing: a message header (of either format) and F7, once or twice.
  const Bytes header_and_end = {0xF0, 0x43, 0x00, 0x7E, 0xF7};
  const Bytes inputs[] = {header_and_end, header_and_end + header_and_end,
                          Bytes{0xF0, 0x43, 0x0F, 0x0A, 0xF7}};
  for (const Bytes& input : inputs) {
    SCOPED_TRACE(&input - inputs);
    RunResult r = run_check(input, "check");
    EXPECT_EQ(r.out, summary(0, 0, 0, 0));
    EXPECT_EQ(r.err, kStart + normal_end(0));
    EXPECT_EQ(r.status, -1);
  }
}

TEST_P(Check, WrongChecksumShowsTheByteThatWouldBeRight) {
  Message flipped = ss_message();  // one payload bit flipped in transit: the sum is one more
  flipped.payload[100] = 0x11;
  const Bytes input = make_message(ss_message()) + make_message(ss_message(0x42)) +
                      make_message(ss_message()) + make_message(flipped);
  RunResult r = run_check(input, "c");
  EXPECT_EQ(r.out,
            "BLOCK 2 CHECK SUM ERROR ( 42, expected 41 )\n"
            "BLOCK 4 CHECK SUM ERROR ( 41, expected 40 )\n" +
                summary(4, 2, 0, 0));
  // A damaged dump still reads to its end, and the end says so by its status.
  EXPECT_EQ(visible(r.err), visible(kStart + progress(1, 4) + normal_end(4)));
  EXPECT_EQ(r.status, -1);
}

TEST_P(Check, ByteCountMustCountTheTextAndThisPayload) {
  // Zero payloads: the checksum is that of the type letters alone, SS 38,
  // SQ 3A, HQ 45. The reader accepts every one of these count bytes.
  struct Case {
    uint8_t high, low;
    const char* type;
    uint8_t checksum;
    std::string finding;
  } cases[] = {
      {0x04, 0x0A, "SS", 0x38, ""},
      {0x02, 0x56, "SQ", 0x3A, ""},
      {0x04, 0x0A, "HQ", 0x45, ""},
      {0x02, 0x0A, "SS", 0x38, "BLOCK 1 BYTE COUNT ERROR ( 02 0A, expected 04 0A )\n"},
      {0x04, 0x56, "SS", 0x38, "BLOCK 1 BYTE COUNT ERROR ( 04 56, expected 04 0A )\n"},
      {0x02, 0x56, "SS", 0x38, "BLOCK 1 BYTE COUNT ERROR ( 02 56, expected 04 0A )\n"},
      {0x04, 0x0A, "SQ", 0x3A, "BLOCK 1 BYTE COUNT ERROR ( 04 0A, expected 02 56 )\n"},
      {0x02, 0x0A, "SQ", 0x3A, "BLOCK 1 BYTE COUNT ERROR ( 02 0A, expected 02 56 )\n"},
      {0x02, 0x56, "HQ", 0x45, "BLOCK 1 BYTE COUNT ERROR ( 02 56, expected 04 0A )\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + std::string(" ") + std::to_string(c.high) + " " + std::to_string(c.low));
    RunResult r = run_check(raw_message(c.high, c.low, c.type, c.checksum), "c");
    const bool bad = !c.finding.empty();
    EXPECT_EQ(r.out, c.finding + summary(1, 0, bad ? 1 : 0, 0));
    EXPECT_EQ(r.err, kStart + progress(1, 1) + normal_end(1));
    EXPECT_EQ(r.status, bad ? -1 : 0);
  }
}

TEST_P(Check, DataBytesWithTheTopBitSet) {
  // Zeros with 80 and FF: 584 + 128 + 255 = 967, 71 mod 128, so 39.
  Message high;
  high.payload = Bytes(512, 0);
  high.payload[5] = 0x80;
  high.payload[300] = 0xFF;
  high.checksum = 0x39;
  // B8 is 38 + 80: the sum holds modulo 128, the byte still cannot be data.
  Message high_checksum;
  high_checksum.payload = Bytes(512, 0);
  high_checksum.checksum = 0xB8;
  RunResult r = run_check(make_message(high) + make_message(high_checksum), "c");
  EXPECT_EQ(r.out,
            "BLOCK 1 DATA BYTE ERROR ( 2 )\n"
            "BLOCK 2 DATA BYTE ERROR ( 1 )\n" +
                summary(2, 0, 0, 2));
  EXPECT_EQ(r.status, -1);
}

TEST_P(Check, OneBlockFailingEveryTestCountsOnceInEach) {
  // "SQ" with 04 0A, zeros but for the first and last payload bytes 90, and
  // checksum 00: 582 + 288 = 870, 102 mod 128, so 1A would have been right.
  Bytes input = kHeaderOnly + Bytes{0x04, 0x0A, 'L', 'M', ' ', ' ', '0', '0', '1', '8', 'S', 'Q'};
  Bytes payload(332, 0);
  payload[0] = 0x90;
  payload[331] = 0x90;
  append(input, payload);
  append(input, {0x00, 0xF7});
  RunResult r = run_check(input, "c");
  EXPECT_EQ(r.out,
            "BLOCK 1 CHECK SUM ERROR ( 00, expected 1A )\n"
            "BLOCK 1 BYTE COUNT ERROR ( 04 0A, expected 02 56 )\n"
            "BLOCK 1 DATA BYTE ERROR ( 2 )\n" +
                summary(1, 1, 1, 1));
  EXPECT_EQ(r.status, -1);
}

TEST_P(Check, SongDataDumpOf332ByteBlocks) {
  // The song header fields fill the 332 bytes exactly: tempo nibbles 7 and 8,
  // voices 58, pitch bend 448, volume 817, pan 8, measures 299 x 28 = 8372;
  // 9718 with "SQ" 10300, 60 mod 128, so the checksum is 44.
  Message song;
  song.type = "SQ";
  song.payload = song_header_payload(SongHeader(), 332);
  const Bytes message = make_message(song);
  ASSERT_EQ(message.size(), 4u + 12u + 332u + 2u);
  EXPECT_EQ(message[4 + 12 + 332], 0x44);  // the builder's checksum, by the rule
  RunResult r = run_check(message + message, "c");
  EXPECT_EQ(r.out, summary(2, 0, 0, 0));
  EXPECT_EQ(r.status, 0);
}

TEST_P(Check, SeveralBlocksInOneMessageAreNoError) {
  Bytes input = kHeaderOnly + block_header("SS") + Bytes(512, 0) + Bytes{0x38} +
                block_header("SS") + Bytes(512, 0) + Bytes{0x37, 0xF7};
  RunResult r = run_check(input, "c");
  EXPECT_EQ(r.out, "BLOCK 2 CHECK SUM ERROR ( 37, expected 38 )\n" + summary(2, 1, 0, 0));
  EXPECT_EQ(r.err, kStart + progress(1, 2) + normal_end(2));
  EXPECT_EQ(r.status, -1);
}

TEST_P(Check, FramingErrorEndsTheRunAsInEveryMode) {
  const std::string finding = "BLOCK 1 CHECK SUM ERROR ( 00, expected 41 )\n";
  const Bytes damaged = make_message(ss_message(0x00));
  Message bad_type;
  bad_type.type = "XX";
  Message no_end = ss_message();
  no_end.end_byte = false;
  struct Case {
    const char* what;
    Bytes input;
    std::string out, err;
    int status;
  } cases[] = {
      {"bad block header after a finding", damaged + make_message(bad_type), finding,
       kStart + progress(1, 1) +
           "\nBLOCK 2 HEADER ERROR(1): 04 0A LM  0018XX\n"
           "                         : 04 0A 4C 4D 20 20 30 30 31 38 58 58\n",
       1},
      {"payload cut short after a finding",
       damaged + kHeaderOnly + block_header("SS") + Bytes(9, 0), finding,
       kStart + progress(1, 1) + "\nBLOCK 2  SIZE ERROR ( 9 )\n", -1},
      {"no F7 after a sound block", make_message(no_end), "",
       kStart + progress(1, 1) + "\nEOF DATA ERROR ( 07 )\n", -1},
      {"empty input", {}, "", "\nQY10 DATA ERROR ( 0 ) : 63 00 00 00\n", -1},
      {"bad message header",
       {0xF0, 0x44, 0x00, 0x7E},
       "",
       "QY10 HEADER ERROR ( 1 ) : F0 44 00 7E\n",
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult r = run_check(c.input, "c");
    EXPECT_EQ(r.out, c.out);  // the finding stays, and no summary follows
    EXPECT_EQ(visible(r.err), visible(c.err));
    EXPECT_EQ(r.status, c.status);
  }
}

TEST_P(Check, ChecksumWhoseRightValueIsZero) {
  // "SS" leaves 72 and a first payload byte 38 adds 56: 128, 0 mod 128, so
  // the right checksum is 00, not 128 - 0.
  Message zero;
  zero.payload = Bytes(512, 0);
  zero.payload[0] = 0x38;
  zero.checksum = 0x00;
  Message off_by_one = zero;
  off_by_one.checksum = 0x01;
  Message top = zero;
  top.checksum = 0x7F;
  RunResult r = run_check(make_message(zero) + make_message(off_by_one) + make_message(top), "c");
  EXPECT_EQ(r.out,
            "BLOCK 2 CHECK SUM ERROR ( 01, expected 00 )\n"
            "BLOCK 3 CHECK SUM ERROR ( 7F, expected 00 )\n" +
                summary(3, 2, 0, 0));
  EXPECT_EQ(r.status, -1);
}

TEST_P(Check, DataByteOf80AtEitherEndOfTheWordsAndInTheLastBytes) {
  // 80 adds 0 modulo 128, so each block sums as its zeros do: SS 38, SQ 3A.
  // A 332-byte payload is taken 320 bytes in words and its last 12 one by
  // one; a 512-byte one all in words.
  struct Case {
    const char* type;
    size_t at;
    uint8_t checksum;
  } cases[] = {
      {"SQ", 331, 0x3A},  // the last byte of a song data payload
      {"SQ", 320, 0x3A},  // the first byte after the words
      {"SQ", 319, 0x3A},  // the last byte of the words
      {"SS", 511, 0x38},  // the last byte of a whole payload
      {"SS", 0, 0x38},
  };
  Bytes input;
  std::string findings;
  for (const Case& c : cases) {
    Message m;
    m.type = c.type;
    m.payload = Bytes(payload_size(c.type), 0);
    m.payload[c.at] = 0x80;
    m.checksum = c.checksum;
    append(input, make_message(m));
    findings += "BLOCK " + std::to_string(&c - cases + 1) + " DATA BYTE ERROR ( 1 )\n";
  }
  RunResult r = run_check(input);
  EXPECT_EQ(r.out, findings + summary(5, 0, 0, 5));
  EXPECT_EQ(r.err, kStart + progress(1, 5) + normal_end(5));
  EXPECT_EQ(r.status, -1);
}

TEST_P(Check, SevenFAndEightyOneInOneLaneOfTheSum) {
  // 7F and 81 add up to 100: a lane of the sum that holds both wraps to 00,
  // yet 81 is no data byte. They lie 16 bytes apart (the same byte of two
  // 16-byte steps), at the start of a word and at its end. The sum is that
  // of zeros: SS 38.
  const size_t pairs[][2] = {{16, 32}, {47, 63}, {200, 8}};
  Bytes input;
  for (const auto& pair : pairs) {
    Message m;
    m.payload = Bytes(512, 0);
    m.payload[pair[0]] = 0x7F;
    m.payload[pair[1]] = 0x81;
    m.checksum = 0x38;
    append(input, make_message(m));
  }
  RunResult r = run_check(input);
  EXPECT_EQ(r.out,
            "BLOCK 1 DATA BYTE ERROR ( 1 )\n"
            "BLOCK 2 DATA BYTE ERROR ( 1 )\n"
            "BLOCK 3 DATA BYTE ERROR ( 1 )\n" +
                summary(3, 0, 0, 3));
  EXPECT_EQ(r.status, -1);
}

TEST_P(Check, GoodDumpWithBytesInEveryPlaceHasNoFinding) {
  // Single bytes in the high half of a 16-byte step (8, 31), at odd places
  // and in the last bytes: 1 + 2 + 7F + 40 = 194, with SS 778, 10 mod 128,
  // so 76; 3 + 5 = 8, with SQ 590, 78 mod 128, so 32.
  Message sparse;
  sparse.payload = Bytes(512, 0);
  sparse.payload[8] = 0x01;
  sparse.payload[31] = 0x02;
  sparse.payload[500] = 0x7F;
  sparse.payload[511] = 0x40;
  sparse.checksum = 0x76;
  Message song;
  song.type = "SQ";
  song.payload = Bytes(332, 0);
  song.payload[9] = 0x03;
  song.payload[325] = 0x05;
  song.checksum = 0x32;
  // Every place filled, the sums of the lanes large: data bytes at random,
  // with the device's checksum as the fixture works it out by the rule.
  std::minstd_rand pick(27);
  Bytes input = make_message(sparse) + make_message(song);
  for (const char* type : {"SS", "SQ", "HQ", "SS"}) {
    Message m;
    m.type = type;
    m.payload = Bytes(payload_size(type));
    for (uint8_t& b : m.payload) b = static_cast<uint8_t>(pick() % 0x80);
    append(input, make_message(m));
  }
  RunResult r = run_check(input);
  EXPECT_EQ(r.out, summary(6, 0, 0, 0));
  EXPECT_EQ(visible(r.err), visible(kStart + progress(1, 6) + normal_end(6)));
  EXPECT_EQ(r.status, 0);
}
