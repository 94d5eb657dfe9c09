// The hand-written number and hex writers agree with printf, and the buffer
// hands over everything it holds.
#include "writer.h"

#include <gtest/gtest.h>

#include <functional>

#include "capture.h"

namespace {

// Each check gets a fresh Writer over a fresh StringSink, so nothing carries over between cases,
// and the callback's whole output comes back as one string to compare with text built separately,
// mostly by snprintf. The flush has to come before the sink is read, since bytes may still wait in
// the writer's buffer.
std::string through_writer(const std::function<void(vek::Writer&)>& f) {
  vek::StringSink sink;
  {
    vek::Writer w(&sink);
    f(w);
    EXPECT_TRUE(w.flush());
  }
  return sink.text;
}

}  // namespace

TEST(Writer, NumbersMatchPrintf) {
  // Most values sit on either side of a change in digit count, such as 99 and 100; the large ones
  // include the ends of the 32-bit range and the largest long long.
  std::vector<long long> values = {-2147483648LL,
                                   -1000,
                                   -99,
                                   -10,
                                   -9,
                                   -1,
                                   0,
                                   1,
                                   9,
                                   10,
                                   99,
                                   100,
                                   999,
                                   1000,
                                   1001,
                                   9999,
                                   10000,
                                   99999,
                                   999999,
                                   1000000,
                                   32768,
                                   2147483647LL,
                                   9223372036854775807LL};
  // A step of 7 runs through all ten last digits; the last value added is 4997.
  for (long long v = -50; v <= 5000; v += 7) values.push_back(v);
  for (long long v : values) {
    for (int width : {0, 1, 2, 3, 5}) {
      char expected[64];
      // The width is a minimum and counts the minus sign: -9 at width 3 gives "-09", while 1000 at
      // width 2 stays "1000".
      std::snprintf(expected, sizeof expected, "%0*lld", width, v);
      EXPECT_EQ(through_writer([&](vek::Writer& w) { w.dec_zero(v, width); }), expected)
          << v << " width " << width;
    }
  }
}

TEST(Writer, FourHexDigitsMatchPrintf) {
  for (unsigned v : {0x0000u, 0x0009u, 0x00FFu, 0x0100u, 0x1234u, 0xABCDu, 0xFEFEu, 0xFFFFu}) {
    char expected[8];
    std::snprintf(expected, sizeof expected, "%04X", v);
    EXPECT_EQ(through_writer([&](vek::Writer& w) { w.hex4(v); }), expected) << v;
  }
}

TEST(Writer, HexAndTextsAcrossTheBufferEnd) {
  // 70,000 small writes cross the 64 KiB buffer several times.
  std::string expected;
  for (int i = 0; i < 70000; ++i) {
    char cell[8];
    std::snprintf(cell, sizeof cell, "%02X", i & 0xFF);
    expected += cell;
    // Pieces of two and one bytes make uneven steps, 256,666 bytes in all.
    expected += i % 3 ? "ab" : "x";
  }
  std::string out = through_writer([](vek::Writer& w) {
    for (int i = 0; i < 70000; ++i) {
      // The cast keeps the low eight bits, matching the mask above: 256 gives "00".
      w.hex2(static_cast<uint8_t>(i));
      if (i % 3) {
        w.text("ab");
      } else {
        w.write("x", 1);
      }
    }
  });
  EXPECT_EQ(out, expected);
  // One text longer than three whole buffers.
  const std::string big(200000, 'q');
  EXPECT_EQ(through_writer([&](vek::Writer& w) { w.puts(big.c_str()); }), big);
  // %c with 0 puts out a real NUL, so the expected string needs its length of 9 spelled out.
  EXPECT_EQ(through_writer([](vek::Writer& w) { w.printf("%s|%5d|%c", "z", -42, 0); }),
            std::string("z|  -42|\0", 9));
}

TEST(Writer, InputTextOnATerminalKeepsOnlyPrintableAscii) {
  // Every byte value, twice over, so that the text crosses the writer's
  // own pieces: to a file as it is, to a terminal 20 to 7E as they are and
  // every other byte (controls, DEL, C1 controls, UTF-8 lead bytes) as "?".
  std::string input;
  for (int round = 0; round < 2; ++round) {
    for (int b = 0; b < 256; ++b) input.push_back(static_cast<char>(b));
  }
  std::string expected;
  for (int round = 0; round < 2; ++round) {
    // 32 controls, 95 printable bytes and 129 from 7F up make the 256 of each round.
    expected += std::string(0x20, '?');
    for (int b = 0x20; b <= 0x7E; ++b) expected.push_back(static_cast<char>(b));
    expected += std::string(256 - 0x7F, '?');
  }
  for (bool live : {false, true}) {
    SCOPED_TRACE(live ? "live" : "buffered");
    for (bool terminal : {false, true}) {
      SCOPED_TRACE(terminal ? "terminal" : "file");
      std::string shown = through_writer([&](vek::Writer& w) {
        if (live) w.set_live(nullptr);
        w.set_terminal(terminal);
        w.text("[");
        // The size is passed because the input holds NUL bytes. The newline sent through text()
        // must survive on a terminal too.
        w.input_text(input.data(), input.size());
        w.text("]\n");
      });
      EXPECT_EQ(shown, "[" + (terminal ? expected : input) + "]\n");
    }
  }
  // Text put together first gets the same rule, only for a terminal.
  uint8_t letters[] = {0x1B, 'L', 0xC2, 0x9B, 0x7F, ' '};
  vek::StringSink sink;
  vek::Writer w(&sink);
  // The array is changed in place; this first call must leave it whole for the second.
  w.terminal_safe(letters, sizeof letters);
  EXPECT_EQ(std::string(letters, letters + sizeof letters), "\x1BL\xC2\x9B\x7F ");
  w.set_terminal(true);
  w.terminal_safe(letters, sizeof letters);
  EXPECT_EQ(std::string(letters, letters + sizeof letters), "?L??? ");
}
