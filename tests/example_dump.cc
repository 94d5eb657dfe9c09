#include "example_dump.h"

namespace vekfix {

namespace {

// A pattern header may not cross a block boundary; start a new block first
// when fewer than 32 data bytes are left.
void align_for_header(EventStream& s) {
  size_t in_block = s.size() % 256;
  if (in_block > 256 - 32) s.fill_to(s.size() - in_block + 256);
}

void drum_bar(EventStream& s) {
  for (int beat = 0; beat < 4; ++beat) {
    s.raw({0xC2, beat % 2 ? uint8_t{38} : uint8_t{36}, 0x64});  // BD1 / SD1
    s.raw({0xC1, 47, 0x50, 0x8C});                              // HHC, half a beat
    s.raw({0xC1, 48, 0x48, 0x8C});                              // HHO
  }
}

}  // namespace

Bytes example_dump() {
  SongHeader song1;
  song1.tempo = 132;
  song1.voices = {5, 9, 13, 22, 6, 26, 14, 30};
  song1.pan = {0, 1, 2, 1, 0, 2, 1, 1};
  for (int m = 8; m < 299; ++m) song1.measures[m] = 20;  // 3/4 from measure 9
  SetupBlock setup;
  setup.sequence = {0, 0, 1, 0, 1, 1};

  EventStream s;
  // Pattern 1: four tracks, drums on RT, whose voice is Voice OFF.
  PatternHeader p1;
  p1.number = 1;
  p1.name = "ROCK  01";
  p1.bars = 1;
  p1.voices = {5, 9, 13, 31};                      // RT: Voice OFF, still the drums
  s.pattern(p1).track(0).raw({0xFA, 0x00, 0x00});  // C Major
  for (uint8_t n : {60, 64, 67, 72}) s.raw({0xC9, n, 0x50, 0x98});
  s.track_end().track(1).raw({0xFA, 0x09, 0x02});  // A Minor
  for (uint8_t n : {57, 60, 64})
    s.raw({0xD0, 0x20, n, 0x40, 0xA0, 0x20});  // a third of the bar each
  s.track_end().track(2);
  for (uint8_t n : {36, 36, 43, 41}) s.raw({0xCB, n, 0x60, 0x98});
  s.track_end().track(3);
  drum_bar(s);
  s.track_end().pattern_end();

  // Pattern 2: C2 and RT empty; C1 switches to program 30, so its notes are drums.
  align_for_header(s);
  PatternHeader p2;
  p2.number = 2;
  p2.name = "BALLAD 2";
  p2.beat_num = 3;
  p2.bars = 2;
  p2.voices = {2, 31, 16, 30};
  p2.tempo = 72;
  s.pattern(p2).track(0).raw({0xFC, 0x1E});
  for (int i = 0; i < 6; ++i) s.raw({0xC4, uint8_t(i % 2 ? 38 : 36), 0x70, 0x98});
  s.track_end().track(2).raw({0xFB, 0x07, 0x64, 0xFE, 0x48});
  // Two beats each; the last one rings a beat past the pattern's end.
  for (uint8_t n : {40, 43, 45}) s.raw({0xD0, uint8_t(n == 45 ? 0x48 : 0x30), n, 0x58, 0xA0, 0x30});
  s.track_end().pattern_end();

  // Song 1: three tracks, the third switching to drums by a program change,
  // and the rhythm track; song 2, one track.
  s.song_track(0, 0).raw({0xE0, 0xFC, 0x05, 0xFB, 0x0A, 0x40});
  for (int bar = 0; bar < 8; ++bar) {
    s.raw({0xF9, uint8_t(bar % 2 ? 2 : 1), 0xFA, uint8_t(bar % 4 == 3 ? 7 : 0), 0x00});
    for (uint8_t n : {60, 62, 64, 65}) s.raw({0xCC, uint8_t(n + bar % 3), 0x58, 0x98});
  }
  s.track_end();
  s.song_track(0, 1).raw({0xE1, 0xFC, 0x0D, 0xF5, 0x02});
  for (int bar = 0; bar < 8; ++bar) s.raw({0xD1, 0x20, uint8_t(36 + bar), 0x64, 0xA0, 0x60});
  s.track_end();
  s.song_track(0, 2).raw({0xE9, 0xFC, 0x1E});
  for (int bar = 0; bar < 6; ++bar) drum_bar(s);
  s.raw({0xFD, 0x01, 0x00, 0xFE, 0x30}).track_end();
  // The rhythm track (voice Drums) plays a fill in the first 3/4 bar.
  s.song_track(0, 7).raw({0xA6, 0x00});
  for (int beat = 0; beat < 3; ++beat) {
    s.raw({0xC2, beat == 0 ? uint8_t{36} : uint8_t{40}, 0x70, 0xC2, 47, 0x50, 0x98});
  }
  s.raw({0xC2, 44, 0x70}).track_end();
  s.song_track(1, 0).raw({0xE0, 0xFC, 0x00, 0xC8, 0x3C, 0x40, 0x98, 0xC8, 0x43, 0x40}).track_end();

  return DumpBuilder().song_headers_and_setup(song1, setup).sequence(s).build();
}

}  // namespace vekfix
