// The hand-written number and hex writers agree with printf, and the buffer
// hands over everything it holds.
#include "writer.h"

#include <gtest/gtest.h>

#include <functional>

#include "capture.h"

namespace {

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
  for (long long v = -50; v <= 5000; v += 7) values.push_back(v);
  for (long long v : values) {
    for (int width : {0, 1, 2, 3, 5}) {
      char expected[64];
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
    expected += i % 3 ? "ab" : "x";
  }
  std::string out = through_writer([](vek::Writer& w) {
    for (int i = 0; i < 70000; ++i) {
      w.hex2(static_cast<uint8_t>(i));
      if (i % 3) {
        w.text("ab");
      } else {
        w.write("x", 1);
      }
    }
  });
  EXPECT_EQ(out, expected);
  const std::string big(200000, 'q');
  EXPECT_EQ(through_writer([&](vek::Writer& w) { w.puts(big.c_str()); }), big);
  EXPECT_EQ(through_writer([](vek::Writer& w) { w.printf("%s|%5d|%c", "z", -42, 0); }),
            std::string("z|  -42|\0", 9));
}
