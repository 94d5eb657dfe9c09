// The SMF writer on its own: the bytes of delta times at each width, the
// text events that bridge a gap longer than a delta, and running status.
// Every expected byte is worked out by hand from the variable-length rule
// (seven bits a byte, the top bit set on all but the last).
#include "smf.h"

#include <gtest/gtest.h>

#include "fixture.h"
#include "smf_reader.h"

using vekfix::Bytes;
using vekfix::operator+;

namespace {

Bytes bytes_of(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

}  // namespace

TEST(SmfWriter, DeltaTimesAtEveryWidthAndRunningStatus) {
  struct Case {
    int64_t gap;
    Bytes delta;
  } cases[] = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x81, 0x00}},
      {16383, {0xFF, 0x7F}},
      {16384, {0x81, 0x80, 0x00}},
      {32767, {0x81, 0xFF, 0x7F}},
      {2097151, {0xFF, 0xFF, 0x7F}},
      {2097152, {0x81, 0x80, 0x80, 0x00}},
      {0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},  // the largest delta, no bridge yet
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gap);
    std::string body;
    {
      vek::smf::TrackWriter w(body);
      w.channel(0, 0x90, 60, 100, 3);
      // The same status after the gap: running status, the data bytes alone.
      w.channel(c.gap, 0x90, 62, 101, 3);
      // A program change (two bytes) and another on the same channel.
      w.channel(c.gap + c.gap, 0xC3, 5, 0, 2);
      w.channel(c.gap + c.gap, 0xC3, 6, 0, 2);
      w.end(c.gap + c.gap);
    }
    const Bytes expected = Bytes{0x00, 0x90, 0x3C, 0x64} + c.delta + Bytes{0x3E, 0x65} + c.delta +
                           Bytes{0xC3, 0x05, 0x00, 0x06, 0x00, 0xFF, 0x2F, 0x00};
    EXPECT_EQ(bytes_of(body), expected);
  }
}

TEST(SmfWriter, GapsLongerThanADeltaAreBridgedByEmptyTextEvents) {
  const Bytes bridge = {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x01, 0x00};
  struct Case {
    int64_t gap;
    Bytes before_note;  // the bridges and the note's own delta
  } cases[] = {
      {0x0FFFFFFF + 1, bridge + Bytes{0x01}},
      {0x0FFFFFFF + 200, bridge + Bytes{0x81, 0x48}},
      {2 * int64_t{0x0FFFFFFF}, bridge + Bytes{0xFF, 0xFF, 0xFF, 0x7F}},
      {2 * int64_t{0x0FFFFFFF} + 3, bridge + bridge + Bytes{0x03}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gap);
    std::string body;
    {
      vek::smf::TrackWriter w(body);
      w.channel(0, 0x90, 60, 100, 3);
      // The text event ends running status: the note after it has its status.
      w.channel(c.gap, 0x90, 60, 0, 3);
      w.channel(c.gap, 0x90, 61, 0, 3);
      w.end(c.gap + 1);
    }
    const Bytes expected = Bytes{0x00, 0x90, 0x3C, 0x64} + c.before_note +
                           Bytes{0x90, 0x3C, 0x00, 0x00, 0x3D, 0x00, 0x01, 0xFF, 0x2F, 0x00};
    EXPECT_EQ(bytes_of(body), expected);
    // The strict reader finds the note at its tick.
    const std::string file = [&] {
      std::string f;
      vek::smf::put_header(f, 1, 1, 480);
      vek::smf::put_track_header(f, body.size());
      return f + body;
    }();
    const vekfix::SmfFile smf = vekfix::read_smf(file);
    ASSERT_EQ(smf.tracks.size(), 1u);
    EXPECT_EQ(smf.tracks[0].at(smf.tracks[0].size() - 3), std::to_string(c.gap) + " on 1 60 0");
  }
}

TEST(SmfWriter, MetaEventsTakeTheSameDeltasAndEndRunningStatus) {
  struct Case {
    int64_t gap;
    Bytes delta;
  } cases[] = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x81, 0x00}},
      {16383, {0xFF, 0x7F}},
      {16384, {0x81, 0x80, 0x00}},
      {2097152, {0x81, 0x80, 0x80, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gap);
    std::string body;
    {
      vek::smf::TrackWriter w(body);
      w.channel(0, 0xB0, 7, 100, 3);
      w.meta(c.gap, 0x06, "ab");
      w.channel(c.gap, 0xB0, 10, 64, 3);  // the status again after the meta event
      w.end(c.gap + c.gap);
    }
    const Bytes expected = Bytes{0x00, 0xB0, 0x07, 0x64} + c.delta +
                           Bytes{0xFF, 0x06, 0x02, 'a', 'b', 0x00, 0xB0, 0x0A, 0x40} + c.delta +
                           Bytes{0xFF, 0x2F, 0x00};
    EXPECT_EQ(bytes_of(body), expected);
  }
}

TEST(SmfWriter, LongTextsAndABridgeAfterAMetaEvent) {
  // The length of a meta event is a variable-length number too: 200 is 81 48.
  const std::string text(200, 'x');
  std::string body;
  {
    vek::smf::TrackWriter w(body);
    w.channel(0, 0xB0, 7, 100, 3);
    w.meta(16384, 0x01, text);
    w.channel(0x0FFFFFFF + 16384 + 5, 0xB0, 10, 64, 3);
    w.channel(0x0FFFFFFF + 16384 + 5, 0xB0, 11, 1, 3);
  }
  const Bytes expected =
      Bytes{0x00, 0xB0, 0x07, 0x64, 0x81, 0x80, 0x00, 0xFF, 0x01, 0x81, 0x48} + Bytes(200, 'x') +
      Bytes{0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x01, 0x00, 0x05, 0xB0, 0x0A, 0x40, 0x00, 0x0B, 0x01};
  EXPECT_EQ(bytes_of(body), expected);
}

TEST(SmfWriter, ContinuesABodyWithItsRunningStatus) {
  // The end of a track written after its body: a note off of the same status
  // as the body's last message needs no status byte, any other does.
  struct Case {
    uint8_t running;
    Bytes expected;
  } cases[] = {
      {0x00, {0x3C, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00}},
      {0x80, {0x3C, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00}},
      {0x81, {0x3C, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.running));
    std::string body = "body";
    {
      vek::smf::TrackWriter w(body, 100, 16, c.running);
      w.channel(160, 0x80, 60, 0, 3);
      w.end(160);
    }
    EXPECT_EQ(bytes_of(body), (Bytes{'b', 'o', 'd', 'y'} + c.expected));
  }
}
