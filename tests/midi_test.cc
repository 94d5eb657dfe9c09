// The MIDI export (option m): whole runs on built dumps, the written files
// read back with a strict reader of our own and compared as event lists.
#include "midi.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "capture.h"
#include "scratch.h"
#include "smf_reader.h"

using namespace vekfix;
namespace fs = std::filesystem;

namespace {

using Events = std::vector<std::string>;

// Lets an expected track be written as a shared start plus the events of one case. The left side
// is taken by value, so a constant such as kTrack1SetUp is copied before the append and keeps its
// contents.
Events operator+(Events a, const Events& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Song headers, setup, then the stream: 9 blocks and one per 256 data bytes.
Bytes full_dump(const EventStream& s, const SongHeader& first = SongHeader()) {
  // `first` is the header of song 0 alone. In MidiSong.SetUpByTrackNumber song 1 still starts
  // without a voice name although `first` is changed there.
  return DumpBuilder().song_headers_and_setup(first).sequence(s).build();
}

// Keeps the result and the store it wrote into together, since the checks read the printed lines
// from one and the files from the other.
struct Export {
  RunResult r;
  vek::MemoryFileStore files;
};

// With the defaults a path has no directory part and begins with "t-", from the stem of t.syx. The
// store is created before the run because the run writes into it.
std::unique_ptr<Export> export_dump(const Bytes& dump, const char* dir = "",
                                    const char* name = "t.syx") {
  auto e = std::make_unique<Export>();
  e->r = run_midi(dump, e->files, dir, name);
  return e;
}

// The store keeps files in the order they were written, so a comparison of paths checks that order
// too. MidiRun.FileNamesAndOrder relies on it: songs come before patterns and pattern01-2 comes
// after pattern02, which no sorting by name would give.
std::vector<std::string> paths(const vek::MemoryFileStore& files) {
  std::vector<std::string> p;
  for (const auto& f : files.files) p.push_back(f.first);
  return p;
}

// Each file fetched here is also checked for format 1 and 480 ticks to the quarter note. A missing
// path yields an SmfFile without tracks, so a caller must assert the track count before it indexes
// into tracks.
SmfFile file(const Export& e, const std::string& path) {
  for (const auto& f : e.files.files) {
    if (f.first == path) {
      SmfFile smf = read_smf(f.second);
      // The fatal ASSERT macros work only in functions that return void, so a mismatch is recorded
      // here and the calling test goes on.
      EXPECT_EQ(smf.format, 1);
      EXPECT_EQ(smf.division, 480);
      return smf;
    }
  }
  ADD_FAILURE() << "no file " << path;
  return {};
}

// The default song header's first track: voice 0, volume 100, pan 1.
const Events kTrack1SetUp = {"0 name TRK 1 Rck Piano", "0 instrument Rck Piano",
                             "0 control 1 121 0",      "0 program 1 1",
                             "0 control 1 7 100",      "0 control 1 10 64"};
const Events kConductor120 = {"0 name SONG 1", "0 tempo 500000", "0 time 4/4"};

}  // namespace

// The stream counts 24 ticks to a quarter note and the file 480, so one stream tick is 20 file
// ticks. The gate of 5 becomes 100 and the delta of 24 becomes 480. The other tests use the same
// factor.
TEST(MidiSong, TrackNotesDeltasAndSetUp) {
  EventStream s;
  // 0xC5 holds a gate of 5 in its low four bits, and key and velocity follow. 0xD1 0x05 is a long
  // gate, 1 * 128 + 5 = 133. 0x98 is a short delta of 24 and 0xA1 0x10 a long one, 128 + 16 = 144.
  s.song_track(0, 0)
      .raw({0xC5, 0x3C, 0x40, 0x98, 0xD1, 0x05, 0x3E, 0x50, 0xA1, 0x10, 0xC3, 0x40, 0x00})
      .track_end();
  auto e = export_dump(full_dump(s));
  EXPECT_EQ(e->r.status, 0);
  EXPECT_EQ(e->r.out, "t-song01.mid : tracks 1, notes 3\n");
  // The ten blocks are the nine of headers and setup and one for this stream, which fits into 256
  // data bytes.
  EXPECT_EQ(e->r.err, kStart + progress(1, 10) + normal_end(10));
  ASSERT_EQ(paths(e->files), std::vector<std::string>{"t-song01.mid"});
  SmfFile f = file(*e, "t-song01.mid");
  ASSERT_EQ(f.tracks.size(), 2u);
  // The last note off lies at 3420, inside the second 4/4 measure, so the conductor ends on that
  // measure's bar line at 3840, as the track does.
  EXPECT_EQ(f.tracks[0], (kConductor120 + Events{"3840 end"}));
  // Gate 5 at 0; 24 ticks on, gate 133; 144 more, gate 3 at velocity 0.
  EXPECT_EQ(f.tracks[1], (kTrack1SetUp + Events{"0 on 1 60 64", "100 off 1 60", "480 on 1 62 80",
                                                "3140 off 1 62", "3360 on 1 64 1", "3420 off 1 64",
                                                "3840 end"}));
}

TEST(MidiSong, SetUpByTrackNumber) {
  SongHeader h;
  // Voice 40 has no name, so its track gets neither an instrument name nor a program. Voice 30 is
  // Drums.
  h.voices = {0, 1, 2, 3, 40, 5, 13, 30};
  // The 0xFF of track 1 comes out as 127, the highest value a MIDI controller can hold.
  h.volume = {100, 0xFF, 100, 100, 90, 90, 110, 127};
  // The pan codes 0, 1, 2 and 3 come out as controller values 0, 64, 127 and 64.
  h.pan = {1, 0, 2, 3, 1, 1, 1, 1};
  // In these cases the channel is the track number plus one, except for track 7, which goes to the
  // drum channel 10, and track 9, which goes to channel 9. Tracks 9 and 15 take no volume, pan or
  // voice from the header. `events` ends with the note on, from which the loop derives the note
  // off.
  struct Case {
    int song, track;
    const char* path;
    Events events;
  } cases[] = {
      {0,
       1,
       "t-song01.mid",
       {"0 name TRK 2 E.Piano", "0 instrument E.Piano", "0 control 2 121 0", "0 program 2 5",
        "0 control 2 7 127", "0 control 2 10 0", "0 on 2 37 100"}},
      {0,
       2,
       "t-song01.mid",
       {"0 name TRK 3 Tine Piano", "0 instrument Tine Piano", "0 control 3 121 0", "0 program 3 4",
        "0 control 3 7 100", "0 control 3 10 127", "0 on 3 37 100"}},
      {0,
       3,
       "t-song01.mid",
       {"0 name TRK 4 Clavinet", "0 instrument Clavinet", "0 control 4 121 0", "0 program 4 7",
        "0 control 4 7 100", "0 control 4 10 64", "0 on 4 37 100"}},
      {0,
       4,
       "t-song01.mid",  // a voice without a name: the label alone, no program
       {"0 name CHO 1", "0 control 5 121 0", "0 control 5 7 90", "0 control 5 10 64",
        "0 on 5 37 100"}},
      {0,
       6,
       "t-song01.mid",
       {"0 name BASS Jazz Bass", "0 instrument Jazz Bass", "0 control 7 121 0", "0 program 7 33",
        "0 control 7 7 110", "0 control 7 10 64", "0 on 7 37 100"}},
      {0,
       7,
       "t-song01.mid",  // Drums: channel 10, drum notes mapped, no program
       {"0 name RHYTHM Drums", "0 instrument Drums", "0 control 10 121 0", "0 control 10 7 127",
        "0 control 10 10 64", "0 on 10 35 100"}},
      {0, 9, "t-song01.mid", {"0 name TRACK 10", "0 control 9 121 0", "0 on 9 37 100"}},
      {0, 15, "t-song01.mid", {"0 name TRACK 16", "0 control 16 121 0", "0 on 16 37 100"}},
      {1,
       0,
       "t-song02.mid",
       {"0 name TRK 1", "0 control 1 121 0", "0 control 1 7 100", "0 control 1 10 64",
        "0 on 1 37 100"}},
      {8, 0, "t-song09.mid", {"0 name TRK 1", "0 control 1 121 0", "0 on 1 37 100"}},  // no block 9
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.song) + "/" + std::to_string(c.track));
    EventStream s;
    // Key 0x25 is 37. It stays 37 on the melodic tracks and becomes 35 on the drum track.
    s.song_track(c.song, c.track).raw({0xC5, 0x25, 0x64}).track_end();
    auto e = export_dump(full_dump(s, h));
    ASSERT_EQ(paths(e->files), std::vector<std::string>{c.path});
    SmfFile f = file(*e, c.path);
    ASSERT_EQ(f.tracks.size(), 2u);
    // The note off is on the note's channel, with the note's number.
    std::string off = c.events.back();
    // "0 on 10 35 100" gives "100 off 10 35": the text from offset 5 up to the last space is the
    // channel and the key, and the gate of 5 ends at 100.
    off = "100 off " + off.substr(5, off.rfind(' ') - 5);
    EXPECT_EQ(f.tracks[1], (c.events + Events{off, "1920 end"}));
  }
}

TEST(MidiSong, TimeSignaturesFromTheMeasureMap) {
  SongHeader h;
  // 4/4, 4/4, 3/4, 3/4, 6/8, M_ERR (as 4/4), then 3/4 to the end.
  h.measures.fill(20);
  // Measure code 28 stands for 4/4, 20 for 3/4 and 42 for 6/8, while 27 is the M_ERR code. The
  // conductor gets an event only where the signature changes, so the second 4/4 and the second 3/4
  // measure add none.
  h.measures[0] = h.measures[1] = 28;
  h.measures[4] = 42;
  h.measures[5] = 27;
  // Measures end at 1920, 3840, 5280, 6720, 8160, 10080, 11520.
  struct Case {
    // The gate alone decides whether measure 7 is reached. Both cases start the note at the same
    // tick.
    uint8_t gate;
    Events conductor;
  } cases[] = {
      // The note ends on the bar line at 10080: no further measure, so the
      // 3/4 of measure 7 is not reached.
      {54, {"3840 time 3/4", "6720 time 6/8", "8160 time 4/4", "10080 end"}},
      {55, {"3840 time 3/4", "6720 time 6/8", "8160 time 4/4", "10080 time 3/4", "11520 end"}},
  };
  for (const Case& c : cases) {
    EventStream s;
    // 0xA3 0x42 is 3 * 128 + 66 = 450, file tick 9000. Gate 54 ends the note at 504 * 20 = 10080,
    // exactly on a bar line. Gate 55 ends it at 10100, which needs one more 3/4 measure of 1440
    // ticks, up to 11520.
    s.song_track(0, 0).raw({0xA3, 0x42, 0xD0, c.gate, 0x3C, 0x40}).track_end();  // at 450 ticks
    auto e = export_dump(full_dump(s, h));
    SmfFile f = file(*e, "t-song01.mid");
    ASSERT_EQ(f.tracks.size(), 2u);
    EXPECT_EQ(f.tracks[0], kConductor120 + c.conductor);
    // The note track must end on the same tick as the conductor.
    EXPECT_EQ(f.tracks[1].back(), c.conductor.back());
  }
}

TEST(MidiSong, TempoFromTheHeader) {
  // The event holds microseconds per quarter note, 60000000 / tempo, rounded to the nearest: 7
  // gives 8571428.57 and so 8571429. Tempo 0 is taken as 120. Tempo 3 would give 20000000, which
  // does not fit the three bytes of a MIDI tempo, so it is held at 16777215.
  struct Case {
    uint8_t tempo;
    const char* event;
  } cases[] = {{120, "0 tempo 500000"},
               {0, "0 tempo 500000"},
               {132, "0 tempo 454545"},
               {7, "0 tempo 8571429"},
               {3, "0 tempo 16777215"}};
  for (const Case& c : cases) {
    SongHeader h;
    h.tempo = c.tempo;
    EventStream s;
    s.song_track(0, 0).track_end();
    auto e = export_dump(full_dump(s, h));
    SmfFile f = file(*e, "t-song01.mid");
    ASSERT_FALSE(f.tracks.empty());
    // Index 1 is the tempo because the conductor starts with the name. The tempo byte is cast to
    // int so that a failure prints a number instead of a character.
    EXPECT_EQ(f.tracks[0][1], c.event) << int(c.tempo);
  }
}

TEST(MidiPattern, DrumTrackAndMelodicTracks) {
  PatternHeader h;
  // Voice 30 is given to both C2 and RT to show that the header voice alone does not make a drum
  // track.
  h.voices = {5, 30, 13, 30};
  EventStream s;
  s.pattern(h)
      .track(0)
      .raw({0xC5, 0x3C, 0x40})
      .track_end()
      .track(1)  // voice Drums, but only RT and a program 30 make drums
      .raw({0xC5, 0x25, 0x64})
      .track_end()
      .track(3)
      .raw({0xC2, 0x25, 0x64, 0x86, 0xC2, 0x47, 0x50, 0x86, 0xC2, 0x31, 0x64})
      .track_end()
      .pattern_end();
  auto e = export_dump(full_dump(s));
  // The notes are summed over the tracks, 1 + 1 + 3. BS is in the header but never started in the
  // stream, so it gets no track in the file.
  EXPECT_EQ(e->r.out, "t-pattern01.mid : tracks 3, notes 5\n");
  SmfFile f = file(*e, "t-pattern01.mid");
  ASSERT_EQ(f.tracks.size(), 4u);
  EXPECT_EQ(f.tracks[0], (Events{"0 name PATTERN1", "0 tempo 500000", "0 time 4/4", "3840 end"}));
  EXPECT_EQ(f.tracks[1], (Events{"0 name C1 Organ", "0 instrument Organ", "0 control 5 121 0",
                                 "0 program 5 16", "0 on 5 60 64", "100 off 5 60", "3840 end"}));
  // Named by its voice, but not a drum track; Drums has no program.
  EXPECT_EQ(f.tracks[2], (Events{"0 name C2 Drums", "0 instrument Drums", "0 control 6 121 0",
                                 "0 on 6 37 100", "100 off 6 37", "3840 end"}));
  // BD2 (37) is 35, HH2 (71) is 44; 49 has no drum name and keeps its number.
  EXPECT_EQ(f.tracks[3],
            (Events{"0 name RT Drums", "0 instrument Drums", "0 control 10 121 0", "0 on 10 35 100",
                    "40 off 10 35", "120 on 10 44 80", "160 off 10 44", "240 on 10 49 100",
                    "280 off 10 49", "3840 end"}));
}

TEST(MidiPattern, ConductorFromTheHeader) {
  // The length is bars * 1920 * num / den: 7/64 over 3 bars is 210 * 3 = 630, and 3/1 over one bar
  // is 5760. The case with numerator 0, denominator 3 and no bars falls back to 4/4 and one bar,
  // 1920. In names, bytes that cannot be printed become "?" and trailing spaces go, while leading
  // and inner spaces stay.
  struct Case {
    uint8_t num, den, bars, tempo;
    std::string name;
    Events conductor;
  } cases[] = {
      {0,
       3,
       0,
       0,
       std::string("AB\x01 \x7F   ", 8),
       {"0 name AB? ?", "0 tempo 500000", "0 time 4/4", "1920 end"}},
      {7, 64, 3, 60, "        ", {"0 name ", "0 tempo 1000000", "0 time 7/64", "630 end"}},
      {3, 1, 1, 240, " LEAD IN", {"0 name  LEAD IN", "0 tempo 250000", "0 time 3/1", "5760 end"}},
      {5, 8, 2, 72, "FIVE 8  ", {"0 name FIVE 8", "0 tempo 833333", "0 time 5/8", "2400 end"}},
  };
  for (const Case& c : cases) {
    PatternHeader h;
    h.beat_num = c.num;
    h.beat_den = c.den;
    h.bars = c.bars;
    h.tempo = c.tempo;
    h.name = c.name;
    EventStream s;
    s.pattern(h).pattern_end();
    auto e = export_dump(full_dump(s));
    EXPECT_EQ(e->r.out, "t-pattern01.mid : tracks 0, notes 0\n");
    SmfFile f = file(*e, "t-pattern01.mid");
    // A pattern without tracks still gives a file, with the conductor as its only track.
    ASSERT_EQ(f.tracks.size(), 1u);
    EXPECT_EQ(f.tracks[0], c.conductor);
  }
}

// One bar of 4/4 (1920 file ticks): the file is that long unless an event
// other than a note off lies at or after it; a note off past the end is cut.
TEST(MidiPattern, LengthIsItsBarsUnlessAnEventLiesPastThem) {
  const Events start = {"0 name C1 Organ", "0 instrument Organ", "0 control 5 121 0",
                        "0 program 5 16"};
  // The bar line is at stream tick 0x60 = 96, and 96 * 20 = 1920. The gate 0xD7 0x7F is 7 * 128 +
  // 127 = 1023 ticks, or 20460 in the file, and is cut to 1920. The note on the bar line with a
  // gate of 128 would end at 1920 + 2560 = 4480; it opens a second bar and is cut at that bar's
  // end, 3840.
  struct Case {
    const char* what;
    Bytes events;
    Events track;        // after the start
    std::string marker;  // in the conductor, if any
  } cases[] = {
      {"note off on the bar line",
       {0xD0, 0x60, 0x3C, 0x40},
       {"0 on 5 60 64", "1920 off 5 60", "1920 end"},
       ""},
      {"note off past the bars, cut",
       {0xD0, 0x61, 0x3C, 0x40},
       {"0 on 5 60 64", "1920 off 5 60", "1920 end"},
       ""},
      {"a gate far past the bars, with a later note inside",
       {0xD7, 0x7F, 0x3C, 0x40, 0xA0, 0x10, 0xC2, 0x3E, 0x40},
       {"0 on 5 60 64", "320 on 5 62 64", "360 off 5 62", "1920 off 5 60", "1920 end"},
       ""},
      {"program on the bar line opens that measure",
       {0xA0, 0x60, 0xFC, 0x05},
       {"1920 program 5 16", "3840 end"},
       ""},
      {"text on the bar line", {0xA0, 0x60, 0xF9, 0x01}, {"1920 text P01", "3840 end"}, ""},
      {"note on the bar line, its off cut at the new end",
       {0xA0, 0x60, 0xD1, 0x00, 0x3C, 0x40},
       {"1920 on 5 60 64", "3840 off 5 60", "3840 end"},
       ""},
      {"chord marker on the bar line",
       {0xA0, 0x60, 0xFA, 0x02, 0x00},
       {"3840 end"},
       "1920 marker C1 D Major"},
      {"gate 0: one file tick",
       {0xA0, 0x5F, 0xC0, 0x3C, 0x40},
       {"1900 on 5 60 64", "1901 off 5 60", "1920 end"},
       ""},
      {"a delta alone is no event", {0xA0, 0x60}, {"1920 end"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PatternHeader h;
    // The default header has two bars, as the end at 3840 in the other pattern tests shows. One
    // bar makes an added measure visible.
    h.bars = 1;
    EventStream s;
    s.pattern(h).track(0).raw(c.events).track_end().pattern_end();
    auto e = export_dump(full_dump(s));
    SmfFile f = file(*e, "t-pattern01.mid");
    ASSERT_EQ(f.tracks.size(), 2u);
    Events conductor = {"0 name PATTERN1", "0 tempo 500000", "0 time 4/4"};
    if (!c.marker.empty()) conductor.push_back(c.marker);
    // The conductor takes the end of the note track. Even a chord marker, which leaves no event in
    // its own track, lengthens both.
    conductor.push_back(c.track.back());
    EXPECT_EQ(f.tracks[0], conductor);
    EXPECT_EQ(f.tracks[1], start + c.track);
  }
}

TEST(MidiTrack, ProgramChangeToDrumsInTheMiddle) {
  EventStream s;
  s.raw({0xFC, 0x1E})  // outside any track: does not make the next track drums
      .song_track(0, 0)
      .raw({0xC5, 0x3C, 0x40, 0x98, 0xFC, 0x1E, 0xC5, 0x24, 0x64, 0x98, 0xFC, 0x05, 0xC5, 0x24,
            0x64})
      .track_end();
  // The program event before the track counts as an event outside any track, but the track still
  // starts with the header's voice on channel 1.
  auto e = export_dump(full_dump(s));
  SmfFile f = file(*e, "t-song01.mid");
  ASSERT_EQ(f.tracks.size(), 2u);
  // Program 30 writes no program event and moves the following notes to channel 10. Program 5 then
  // writes one and brings them back to channel 1. Key 36 has the same number on both channels, so
  // only the channel tells the two notes apart.
  EXPECT_EQ(f.tracks[1], (kTrack1SetUp + Events{"0 on 1 60 64", "100 off 1 60", "480 on 10 36 100",
                                                "580 off 10 36", "960 program 1 16",
                                                "960 on 1 36 100", "1060 off 1 36", "1920 end"}));
  EXPECT_EQ(e->r.err, kStart + progress(1, 10) + "\n1 EVENTS OUTSIDE ANY TRACK\n" + normal_end(10));
}

// Program events at time 0 before the first note are folded into the start;
// the events of that window take the channel the folding leaves.
TEST(MidiStart, ProgramsAtTimeZeroAreFoldedIntoTheStart) {
  // The start of a track is held back until a note or a delta above 0, so that the last program
  // event before that point can decide name, channel and program. Controls, bends and chords do
  // not end the wait. In the first case the volume of 80 comes before program 30 in the stream and
  // still lands on channel 10, after the header's 100. `expected` is the whole track, its start
  // included.
  struct Case {
    const char* what;
    bool pattern;
    int track;
    Bytes events;
    Events expected;
  } cases[] = {
      {"program 30 makes a drum track from its first tick, control before it on 10",
       false,
       0,
       {0xFB, 0x07, 0x50, 0xFA, 0x00, 0x00, 0xFC, 0x1E, 0xC2, 0x24, 0x64},
       {"0 name TRK 1 Drums", "0 instrument Drums", "0 control 10 121 0", "0 control 10 7 100",
        "0 control 10 10 64", "0 control 10 7 80", "0 on 10 36 100", "40 off 10 36", "1920 end"}},
      {"a note before the program ends the folding",
       false,
       0,
       {0xC2, 0x3C, 0x40, 0xFC, 0x1E, 0xC2, 0x24, 0x64},
       {"0 name TRK 1 Rck Piano", "0 instrument Rck Piano", "0 control 1 121 0", "0 program 1 1",
        "0 control 1 7 100", "0 control 1 10 64", "0 on 1 60 64", "0 on 10 36 100", "40 off 1 60",
        "40 off 10 36", "1920 end"}},
      {"a delta of 0 goes on, one that moves the time ends it",
       false,
       0,
       {0x80, 0xFC, 0x0D, 0x81, 0xFC, 0x05, 0xC2, 0x3C, 0x40},
       {"0 name TRK 1 Jazz Bass", "0 instrument Jazz Bass", "0 control 1 121 0", "0 program 1 33",
        "0 control 1 7 100", "0 control 1 10 64", "20 program 1 16", "20 on 1 60 64", "60 off 1 60",
        "1920 end"}},
      {"a program 30 after time 0 leaves the start and the window on the track's channel",
       false,
       0,
       {0xFE, 0x20, 0x81, 0xFC, 0x1E, 0xC2, 0x24, 0x64},
       {"0 name TRK 1 Rck Piano", "0 instrument Rck Piano", "0 control 1 121 0", "0 program 1 1",
        "0 control 1 7 100", "0 control 1 10 64", "0 bend 1 4096", "20 on 10 36 100",
        "60 off 10 36", "1920 end"}},
      {"the last program decides; a track without header voice gets one",
       false,
       9,
       {0xFC, 0x1E, 0xFB, 0x0A, 0x20, 0xFC, 0x05},
       {"0 name TRACK 10 Organ", "0 instrument Organ", "0 control 9 121 0", "0 program 9 16",
        "0 control 9 10 32", "1920 end"}},
      {"a dropped note still ends the folding",
       false,
       0,
       {0xC2, 0x3C, 0x40, 0xC2, 0x3C, 0x50, 0xFC, 0x05},
       {"0 name TRK 1 Rck Piano", "0 instrument Rck Piano", "0 control 1 121 0", "0 program 1 1",
        "0 control 1 7 100", "0 control 1 10 64", "0 on 1 60 80", "0 program 1 16", "40 off 1 60",
        "1920 end"}},
      {"C1 turned to drums starts on channel 10",
       true,
       0,
       {0xFC, 0x1E, 0xC2, 0x25, 0x64},
       {"0 name C1 Drums", "0 instrument Drums", "0 control 10 121 0", "0 on 10 35 100",
        "40 off 10 35", "3840 end"}},
      {"RT turned from drums stays on its channel 10 and keeps its notes",
       true,
       3,
       {0xFC, 0x05, 0xC2, 0x25, 0x64},
       {"0 name RT Organ", "0 instrument Organ", "0 control 10 121 0", "0 program 10 16",
        "0 on 10 37 100", "40 off 10 37", "3840 end"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EventStream s;
    if (c.pattern) {
      // PatternHeader() gives C1 the voice Organ and RT the voice Drums, which the last two cases
      // turn around.
      s.pattern(PatternHeader()).track(c.track).raw(c.events).track_end().pattern_end();
    } else {
      s.song_track(0, c.track).raw(c.events).track_end();
    }
    auto e = export_dump(full_dump(s));
    // No line about events outside a track is expected, since the events of these cases all lie
    // inside one.
    EXPECT_EQ(e->r.err, kStart + progress(1, 10) + normal_end(10));
    SmfFile f = file(*e, c.pattern ? "t-pattern01.mid" : "t-song01.mid");
    ASSERT_EQ(f.tracks.size(), 2u);
    EXPECT_EQ(f.tracks[1], c.expected);
  }
}

// A track start closes the open track, whose start still waited for its
// folding to end: it keeps its own drum flag, not the next track's.
TEST(MidiStart, ATrackClosedBeforeItsFirstNoteKeepsItsOwnStart) {
  EventStream s;
  // C2 holds only a delta of 0, which does not end the folding, and it has no track end, so the
  // start of RT is what closes it.
  s.pattern(PatternHeader()).track(1).raw({0x80}).track(3).raw({0xC2, 0x24, 0x64});
  s.track_end().pattern_end();
  auto e = export_dump(full_dump(s));
  SmfFile f = file(*e, "t-pattern01.mid");
  ASSERT_EQ(f.tracks.size(), 3u);
  // If the flag of RT reached this track, it would start on channel 10 and lose its program 27.
  EXPECT_EQ(f.tracks[1], (Events{"0 name C2 ElecGuiter", "0 instrument ElecGuiter",
                                 "0 control 6 121 0", "0 program 6 27", "3840 end"}));
  EXPECT_EQ(f.tracks[2], (Events{"0 name RT Drums", "0 instrument Drums", "0 control 10 121 0",
                                 "0 on 10 36 100", "40 off 10 36", "3840 end"}));
}

// The name and instrument name follow the starting voice, the drum track and
// the program follow the track's kind.
TEST(MidiStart, NamesForEachKindOfVoice) {
  // Voice 30 in the header gives C1 the name Drums and no program, but leaves it on channel 5. A
  // program 30 event at the start, as in the test of the folding, would move it to channel 10. RT
  // stays on channel 10 and has no program even with Jazz Bass. The two spaces in "Syn  Bass" are
  // kept.
  struct Case {
    int track, voice;
    Events start;
  } cases[] = {
      {0, 30, {"0 name C1 Drums", "0 instrument Drums", "0 control 5 121 0"}},
      {1, 31, {"0 name C2", "0 control 6 121 0"}},  // Voice OFF
      {2, 32, {"0 name BS", "0 control 7 121 0"}},  // the V placeholder
      {3, 35, {"0 name RT", "0 control 10 121 0"}},
      {3, 13, {"0 name RT Jazz Bass", "0 instrument Jazz Bass", "0 control 10 121 0"}},
      {2,
       29,
       {"0 name BS Syn Lead 2", "0 instrument Syn Lead 2", "0 control 7 121 0", "0 program 7 81"}},
      {0,
       16,
       {"0 name C1 Syn  Bass", "0 instrument Syn  Bass", "0 control 5 121 0", "0 program 5 38"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.voice);
    PatternHeader h;
    // Only the voice of the track under test is replaced; the others keep their defaults.
    h.voices[static_cast<size_t>(c.track)] = static_cast<uint8_t>(c.voice);
    EventStream s;
    s.pattern(h).track(c.track).track_end().pattern_end();
    auto e = export_dump(full_dump(s));
    SmfFile f = file(*e, "t-pattern01.mid");
    ASSERT_EQ(f.tracks.size(), 2u);
    EXPECT_EQ(f.tracks[1], c.start + Events{"3840 end"});
  }
}

TEST(MidiConductor, MarkersOfSeveralTracksAtOneTick) {
  // Song: 3/4 from measure 2; both tracks put a chord at its start.
  SongHeader h;
  h.measures.fill(20);
  // The first measure is 4/4 and ends at 1920, the later ones are 3/4. The chords at 1920 open the
  // second measure, so the file ends at 1920 + 1440 = 3360.
  h.measures[0] = 28;
  EventStream song;
  // The chord event is 0xFA, root, type: 0x02 0x02 is D Minor, and 0x04 0x04 in the next track is
  // E 7.
  song.song_track(0, 0).raw({0xFA, 0x00, 0x00, 0xA0, 0x60, 0xFA, 0x02, 0x02}).track_end();
  song.song_track(0, 1).raw({0xA0, 0x60, 0xFA, 0x04, 0x04}).track_end();
  auto e = export_dump(full_dump(song, h));
  SmfFile f = file(*e, "t-song01.mid");
  ASSERT_EQ(f.tracks.size(), 3u);
  // At one tick the time signature comes before the markers, and the markers follow the order of
  // the tracks in the stream.
  EXPECT_EQ(f.tracks[0],
            (Events{"0 name SONG 1", "0 tempo 500000", "0 time 4/4", "0 marker C Major",
                    "1920 time 3/4", "1920 marker D Minor", "1920 marker E 7", "3360 end"}));
  // The chord of this track appears in the conductor only; here it leaves nothing but the later
  // end.
  EXPECT_EQ(f.tracks[2],
            (Events{"0 name TRK 2 E.Piano", "0 instrument E.Piano", "0 control 2 121 0",
                    "0 program 2 5", "0 control 2 7 100", "0 control 2 10 0", "3360 end"}));

  // Pattern: the markers say whose chord they are, UNKNOWN's too.
  PatternHeader p;
  p.bars = 1;
  EventStream pattern;
  // C2 is put before C1, and C1 has a chord at time 0, so the markers have to be sorted by tick
  // and keep the stream order within a tick. The skewed track goes on from the time the track
  // before it reached, 24 ticks or 480 in the file.
  pattern.pattern(p)
      .track(1)
      .raw({0xA0, 0x18, 0xFA, 0x09, 0x02})
      .track_end()
      .track(0)
      .raw({0xFA, 0x00, 0x08, 0xA0, 0x18, 0xFA, 0x07, 0x04})
      .track_end()
      .skewed_track(2, 2)
      .raw({0xFA, 0x05, 0x00})
      .track_end()
      .pattern_end();
  e = export_dump(full_dump(pattern));
  f = file(*e, "t-pattern01.mid");
  ASSERT_EQ(f.tracks.size(), 4u);
  EXPECT_EQ(f.tracks[0], (Events{"0 name PATTERN1", "0 tempo 500000", "0 time 4/4",
                                 "0 marker C1 C Major7", "480 marker C2 A Minor",
                                 "480 marker C1 G 7", "480 marker UNKNOWN F Major", "1920 end"}));
  // Tracks keep the stream order and are not sorted by part, so C1 is the second note track.
  EXPECT_EQ(f.tracks[2], (Events{"0 name C1 Organ", "0 instrument Organ", "0 control 5 121 0",
                                 "0 program 5 16", "1920 end"}));
}

TEST(MidiTrack, SamePitchOverlapGateZeroAndVelocityZero) {
  EventStream s;
  // Key 60 starts at 0 with gate 8, at 80 with gate 8 and again at 80 with gate 2. The first would
  // last to 160 and is cut at 80. The third, with velocity 0x50 = 80, is the one that sounds from
  // there to 120.
  s.song_track(0, 0)
      .raw({0xC8, 0x3C, 0x40, 0x84, 0xC8, 0x3C, 0x60, 0xC2, 0x3C, 0x50, 0x84, 0xC0, 0x3E, 0x00})
      .track_end();
  auto e = export_dump(full_dump(s));
  // The first note ends where the second starts; the second would end where
  // it starts, so it is dropped and not counted.
  EXPECT_EQ(e->r.out, "t-song01.mid : tracks 1, notes 3\n");
  SmfFile f = file(*e, "t-song01.mid");
  ASSERT_EQ(f.tracks.size(), 2u);
  // Gate 0 becomes one file tick, 160 to 161, so that the note off comes after its note on.
  EXPECT_EQ(f.tracks[1],
            (kTrack1SetUp + Events{"0 on 1 60 64", "80 off 1 60", "80 on 1 60 80", "120 off 1 60",
                                   "160 on 1 62 1", "161 off 1 62", "1920 end"}));
}

// Several notes ended and one dropped at one tick: the note offs they put
// there come first, in the order of the notes, then the tick's events.
TEST(MidiTrack, NotesEndedAndDroppedAtOneTick) {
  EventStream s;
  // Both notes of gate 10 would last to 200. At 80 key 60 is struck once and key 62 twice, so both
  // old notes end there and the first new 62, with velocity 80, is dropped. That leaves four of
  // the five notes.
  s.song_track(0, 0)
      .raw({0xCA, 0x3C, 0x40, 0xCA, 0x3E, 0x40, 0x84, 0xFB, 0x07, 0x32, 0xC2, 0x3C, 0x50, 0xC2,
            0x3E, 0x50, 0xC1, 0x3E, 0x60})
      .track_end();
  auto e = export_dump(full_dump(s));
  EXPECT_EQ(e->r.out, "t-song01.mid : tracks 1, notes 4\n");
  SmfFile f = file(*e, "t-song01.mid");
  ASSERT_EQ(f.tracks.size(), 2u);
  EXPECT_EQ(f.tracks[1],
            (kTrack1SetUp + Events{"0 on 1 60 64", "0 on 1 62 64", "80 off 1 60", "80 off 1 62",
                                   "80 control 1 7 50", "80 on 1 60 80", "80 on 1 62 96",
                                   "100 off 1 62", "120 off 1 60", "1920 end"}));
}

TEST(MidiTrack, ChordMarkersTextEventsControlsAndBends) {
  EventStream s;
  // Some data bytes have high bits that do not count: control 0x87 0xC0 is read as controller 7
  // with value 64, and chord 0x1B 0x33 as B 13, although root 0x0C and type 0x14 end the run in
  // the error test. 0xF8 leaves nothing in the file.
  s.song_track(0, 0)
      .raw({0xFA, 0x00, 0x08, 0xFA, 0x1B, 0x33, 0xFA, 0x01, 0x0A, 0xE5, 0xF5, 0x02,
            0xF9, 0x03, 0xF9, 0x7F, 0xFD, 0x01, 0x00, 0xFD, 0x7F, 0x7F, 0xFB, 0x87,
            0xC0, 0xFE, 0x40, 0xFE, 0x00, 0xFE, 0x7F, 0xF8, 0x98, 0xFA, 0x09, 0x06})
      .track_end();
  auto e = export_dump(full_dump(s));
  SmfFile f = file(*e, "t-song01.mid");
  ASSERT_EQ(f.tracks.size(), 2u);
  // The chords are markers in the conductor, a song's without a label.
  EXPECT_EQ(f.tracks[0],
            (kConductor120 + Events{"0 marker C Major7", "0 marker B 13", "0 marker C# 6",
                                    "480 marker A Minor7", "1920 end"}));
  // A bend byte is multiplied by 128: 0x40 gives 8192, the centre, and 0x7F gives 16256. VELO_OFF
  // joins two seven-bit bytes, high one first: 0x01 0x00 is 128 and 0x7F 0x7F is 16383.
  EXPECT_EQ(f.tracks[1], (kTrack1SetUp +
                          Events{"0 text @CH 5", "0 text @OFS 2", "0 text P03", "0 text P127",
                                 "0 text VELO_OFF 128", "0 text VELO_OFF 16383", "0 control 1 7 64",
                                 "0 bend 1 8192", "0 bend 1 0", "0 bend 1 16256", "1920 end"}));
}

TEST(MidiPattern, AbnormalTrackStart) {
  PatternHeader h;
  h.bars = 1;
  EventStream s;
  // A track start that matches no pointer does not reset the state. It keeps the running time and
  // takes the program set between the tracks, whereas the regular start in
  // MidiTrack.ProgramChangeToDrumsInTheMiddle ignores such a program.
  s.pattern(h)
      .track(0)
      .raw({0xC5, 0x3C, 0x40, 0x98})
      .track_end()
      .raw({0xFC, 0x1E})        // between tracks: drums from here
      .skewed_track(1, 2)       // matches no pointer
      .raw({0xC5, 0x3C, 0x40})  // time runs on from 24; drum note 60 is 36
      .track_end()
      .pattern_end();
  // The same bytes go through the export and the plain listing, so both judge the same track
  // start.
  const Bytes dump = full_dump(s);
  auto e = export_dump(dump);
  // The listing finds the same one abnormal start.
  const std::string listing = run_bytes(dump, nullptr).out;
  EXPECT_NE(listing.find("ABNOMAL TRACK START"), std::string::npos);
  // The first and the last match are at the same place, so the text occurs exactly once.
  EXPECT_EQ(listing.find("ABNOMAL TRACK START"), listing.rfind("ABNOMAL TRACK START"));
  EXPECT_EQ(e->r.out, "t-pattern01.mid : tracks 2, notes 2\n");
  SmfFile f = file(*e, "t-pattern01.mid");
  ASSERT_EQ(f.tracks.size(), 3u);
  // The track has no header entry to take a voice from, so there is no instrument, controller
  // reset or program before its text event at 480.
  EXPECT_EQ(f.tracks[2], (Events{"0 name UNKNOWN", "480 text ABNORMAL TRACK START",
                                 "480 on 10 36 64", "580 off 10 36", "1920 end"}));
  EXPECT_EQ(e->r.err, kStart + progress(1, 10) + "\n1 EVENTS OUTSIDE ANY TRACK\n" + normal_end(10));
}

TEST(MidiRun, EventsOutsideAnyTrackAreCountedNotExported) {
  EventStream s;
  // Nine musical events before any track; the delta, the F8 and the F1
  // outside a pattern do not count.
  s.raw({0xC5, 0x3C, 0x40, 0x98, 0xF8, 0xFC, 0x05, 0xFB, 0x07, 0x10, 0xFE, 0x40,
         0xFA, 0x00, 0x00, 0xE3, 0xF5, 0x01, 0xF9, 0x01, 0xFD, 0x00, 0x00, 0xF1})
      .song_track(0, 0)
      .raw({0xC5, 0x3C, 0x40})
      .track_end()
      .raw({0xC5, 0x3E, 0x40, 0xF2});
  auto e = export_dump(full_dump(s));
  EXPECT_EQ(e->r.status, 0);
  EXPECT_EQ(e->r.out, "t-song01.mid : tracks 1, notes 1\n");
  // Nine events come before the track and one note after it. The closing 0xF2 is not counted
  // either.
  EXPECT_EQ(e->r.err,
            kStart + progress(1, 10) + "\n10 EVENTS OUTSIDE ANY TRACK\n" + normal_end(10));
  SmfFile f = file(*e, "t-song01.mid");
  ASSERT_EQ(f.tracks.size(), 2u);
  EXPECT_EQ(f.tracks[1], (kTrack1SetUp + Events{"0 on 1 60 64", "100 off 1 60", "1920 end"}));
}

TEST(MidiRun, StructuralEventsCloseTracks) {
  PatternHeader h;
  h.bars = 1;
  EventStream s;
  // One note is placed at each point where a track might be open. Those with keys 62 and 65 fall
  // outside any track and are the two in the count.
  s.song_track(0, 0)
      .raw({0xC5, 0x3C, 0x40})  // no track end: the pattern header closes it
      .pattern(h)
      .raw({0xC5, 0x3E, 0x40})  // in the pattern, before its first track
      .track(0)
      .raw({0xC5, 0x40, 0x40})  // no track end: the pattern end closes it
      .pattern_end()
      .raw({0xC5, 0x41, 0x40})
      .song_track(0, 0)  // the same track again is a second MTrk
      .raw({0xC5, 0x43, 0x40})
      .song_track(0, 1);  // a track start closes the open track
  auto e = export_dump(full_dump(s));
  // The two stretches of track 0 and the empty track 1 make three tracks in the song file.
  EXPECT_EQ(e->r.out, "t-song01.mid : tracks 3, notes 2\nt-pattern01.mid : tracks 1, notes 1\n");
  EXPECT_EQ(e->r.err, kStart + progress(1, 10) + "\n2 EVENTS OUTSIDE ANY TRACK\n" + normal_end(10));
  SmfFile song = file(*e, "t-song01.mid");
  ASSERT_EQ(song.tracks.size(), 4u);
  EXPECT_EQ(song.tracks[1], (kTrack1SetUp + Events{"0 on 1 60 64", "100 off 1 60", "1920 end"}));
  EXPECT_EQ(song.tracks[2], (kTrack1SetUp + Events{"0 on 1 67 64", "100 off 1 67", "1920 end"}));
  // The last track is cut off by the end of the stream and is still written with its start.
  EXPECT_EQ(song.tracks[3].front(), "0 name TRK 2 E.Piano");
  SmfFile pattern = file(*e, "t-pattern01.mid");
  ASSERT_EQ(pattern.tracks.size(), 2u);
  EXPECT_EQ(pattern.tracks[1],
            (Events{"0 name C1 Organ", "0 instrument Organ", "0 control 5 121 0", "0 program 5 16",
                    "0 on 5 64 64", "100 off 5 64", "1920 end"}));
}

TEST(MidiRun, FileNamesAndOrder) {
  // Pattern numbers count from 1 and appear in the file name as they are. Song numbers in the
  // stream count from 0, so song 0 is song01.
  PatternHeader one, two, hundred;
  two.number = 2;
  hundred.number = 100;
  EventStream s;
  s.pattern(one).pattern_end();
  s.pattern(two).track(0).raw({0xC5, 0x3C, 0x40}).track_end().pattern_end();
  s.pattern(one).pattern_end();
  s.pattern(one).pattern_end();
  s.pattern(hundred).pattern_end();
  // Song 1 comes before song 0 and after the patterns, yet the files are written with the songs
  // first, by number. Patterns keep the stream order, and a repeated number gets the suffix -2,
  // then -3.
  s.song_track(1, 0).raw({0xC5, 0x3C, 0x40}).track_end().song_track(0, 0).track_end();
  s.song_track(15, 0).track_end().song_track(9, 0).track_end();  // numbered to sort in order
  const Bytes dump = full_dump(s);
  const std::vector<std::string> names = {"song01",      "song02",      "song10",
                                          "song16",      "pattern01",   "pattern02",
                                          "pattern01-2", "pattern01-3", "pattern100"};
  // Runs parallel to `names`: entry i is the rest of the line printed for names[i], so both lists
  // have to change together.
  const char* const counts[] = {"tracks 1, notes 0", "tracks 1, notes 1", "tracks 1, notes 0",
                                "tracks 1, notes 0", "tracks 0, notes 0", "tracks 1, notes 1",
                                "tracks 0, notes 0", "tracks 0, notes 0", "tracks 0, notes 0"};
  // The separator is added to "out" but not doubled after "out/". An empty directory adds none.
  // Only the last extension is taken off the input, so my.dump.syx keeps "my.dump".
  struct Case {
    const char* dir;
    const char* input;
    std::string prefix;
  } cases[] = {{"", "t.syx", "t-"},
               {"out", "dumps/my.dump.syx", "out/my.dump-"},
               {"out/", "-", "out/stdin-"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    auto e = export_dump(dump, c.dir, c.input);
    std::string lines;
    std::vector<std::string> expected_paths;
    for (size_t i = 0; i < names.size(); ++i) {
      expected_paths.push_back(c.prefix + names[i] + ".mid");
      lines += expected_paths.back() + " : " + counts[i] + "\n";
    }
    EXPECT_EQ(e->r.out, lines);
    EXPECT_EQ(paths(e->files), expected_paths);
    // The parsed content is not used here; the call checks that the file exists and has the
    // expected form.
    for (const std::string& p : expected_paths) file(*e, p);
  }
}

TEST(MidiRun, StemOfTheInputName) {
  EXPECT_EQ(vek::midi_stem("dumps/my.syx"), "my");
  EXPECT_EQ(vek::midi_stem("my.tar.syx"), "my.tar");
  EXPECT_EQ(vek::midi_stem("plain"), "plain");
  EXPECT_EQ(vek::midi_stem("-"), "stdin");
  // Only a bare "-" means standard input. With a directory in front it is a file of that name.
  EXPECT_EQ(vek::midi_stem("./-"), "-");
}

// Errors end the run as in the plain listing, and the music read before them
// is still written.
TEST(MidiRun, ErrorsAreThoseOfThePlainListingAndFilesAreStillWritten) {
  PatternHeader h;
  EventStream song;
  song.song_track(0, 0).raw({0xC5, 0x3C, 0x40}).track_end();
  EventStream note_error = song;
  // The base stream is copied first, so `song` stays valid for the two dumps built from it below.
  note_error.raw({0x45});
  EventStream chord_root;
  chord_root.pattern(h)
      .track(0)
      .raw({0xC5, 0x3C, 0x40})
      .track_end()
      .pattern_end()
      .raw({0xFA, 0x0C, 0x00});
  EventStream chord_type;
  chord_type.song_track(0, 0).raw({0xC5, 0x3C, 0x40, 0xFA, 0x00, 0x14});
  EventStream pattern_error;
  // The second pattern header starts at data byte 240, which leaves 16 bytes of the 256 in that
  // block. It ends the run, so only the first pattern is written.
  pattern_error.pattern(h).pattern_end().fill_to(240).pattern(h);
  Bytes no_f7 = full_dump(song);
  // The last byte of the dump is the F7 that ends a SysEx message.
  no_f7.pop_back();
  Bytes bad_header = full_dump(song) + Bytes{0xF0, 0x43, 0x00, 0x7E};
  // Twelve filler bytes follow the four header bytes, so the run stops on the header itself with
  // status 11, not on a missing end.
  bad_header.resize(bad_header.size() + 12, '!');

  // `out` lists the files expected despite the error. The status is checked against both the
  // export and the plain listing.
  struct Case {
    const char* what;
    Bytes dump;
    int status;
    std::string out;
  } cases[] = {
      {"note error", full_dump(note_error), -1, "t-song01.mid : tracks 1, notes 1\n"},
      {"chord root outside any track", full_dump(chord_root), -1,
       "t-pattern01.mid : tracks 1, notes 1\n"},
      {"chord type in an open track", full_dump(chord_type), -1,
       "t-song01.mid : tracks 1, notes 1\n"},
      {"pattern error", full_dump(pattern_error), -1, "t-pattern01.mid : tracks 0, notes 0\n"},
      {"no end byte", no_f7, -1, "t-song01.mid : tracks 1, notes 1\n"},
      {"bad block header", bad_header, 11, "t-song01.mid : tracks 1, notes 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult plain = run_bytes(c.dump, nullptr);
    auto e = export_dump(c.dump);
    EXPECT_EQ(e->r.status, c.status);
    EXPECT_EQ(plain.status, c.status);
    EXPECT_EQ(visible(e->r.err), visible(plain.err));
    // None of these runs prints the count of outside events, not even the one whose bad chord
    // stands outside any track.
    EXPECT_EQ(e->r.err.find("OUTSIDE"), std::string::npos);
    EXPECT_EQ(e->r.out, c.out);
    // Fails if a file written after an error cannot be read back as a complete MIDI file.
    for (const std::string& p : paths(e->files)) file(*e, p);
  }
}

namespace {

// Takes the first `good` files and fails every one after.
class FailingStore final : public vek::FileStore {
 public:
  explicit FailingStore(int good) : good_(good) {}
  bool store(const std::string& path, const char* data, size_t n) override {
    ++calls;
    // The counter goes down on every call: with good = 1 the first call sees 1 and stores, the
    // second sees 0 and fails, and later ones see negative values and fail as well.
    if (good_-- <= 0) {
      // The text comes back in the program's message, in brackets after the path.
      failure_ = "No space left on device";
      return false;
    }
    return kept.store(path, data, n);
  }
  // Counts the failed calls too, so a test can tell whether the program went on after a failure.
  int calls = 0;
  vek::MemoryFileStore kept;

 private:
  int good_;
};

}  // namespace

TEST(MidiFiles, AFileThatCannotBeWrittenEndsTheRun) {
  EventStream s;
  s.pattern(PatternHeader()).pattern_end().pattern(PatternHeader()).pattern_end();
  s.song_track(0, 0).raw({0xC5, 0x3C, 0x40}).track_end();
  const Bytes dump = full_dump(s);

  // The song is written first and succeeds, then pattern01 fails. The second pattern, which would
  // be pattern01-2, must not be tried.
  FailingStore second_fails(1);
  RunResult r = run_midi(dump, second_fails);
  EXPECT_EQ(r.status, -1);
  // The line for a file is printed only once it has been stored, so the failed pattern has none.
  EXPECT_EQ(r.out, "t-song01.mid : tracks 1, notes 1\n");
  EXPECT_EQ(r.err, kStart + progress(1, 10) +
                       "\nERROR : Cannot write file t-pattern01.mid (No space left on device)\n");
  EXPECT_EQ(second_fails.calls, 2);  // no later file is tried
  EXPECT_EQ(paths(second_fails.kept), std::vector<std::string>{"t-song01.mid"});

  // An error that already ends the run keeps its status.
  Bytes bad_header = dump + Bytes{0xF0, 0x43, 0x00, 0x7E};
  bad_header.resize(bad_header.size() + 12, '!');
  FailingStore first_fails(0);
  // Here even the first file fails, on top of the header error. The status stays 11 and the write
  // error is printed after the text of the plain run.
  r = run_midi(bad_header, first_fails, "out");
  EXPECT_EQ(r.status, 11);
  EXPECT_EQ(r.out, "");
  const std::string plain_err = run_bytes(bad_header, nullptr).err;
  EXPECT_EQ(r.err,
            plain_err + "\nERROR : Cannot write file out/t-song01.mid (No space left on device)\n");
  EXPECT_EQ(first_fails.calls, 1);
}

namespace {

// Gives each test a new directory on disk for the real file store and removes it afterwards.
class Directory : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_scratch_dir("vek-midi-");
    ASSERT_FALSE(dir_.empty()) << "no scratch directory could be made";
  }
  void TearDown() override {
    // TearDown also runs when the assertion in SetUp has failed, and then there is no directory to
    // remove.
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    // A directory iterator gives names in no fixed order, so they are sorted for the comparison.
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::string contents(const fs::path& p) {
    // Binary mode keeps the bytes as they are. Text mode would change line ends on Windows and so
    // damage the MIDI data.
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  fs::path dir_;
};

// The pattern stands first in the stream but the song is written first, so in the tests below
// t-song01.mid is the first file tried.
Bytes song_and_pattern() {
  EventStream s;
  s.pattern(PatternHeader()).pattern_end();
  s.song_track(0, 0).raw({0xC5, 0x3C, 0x40}).track_end();
  return full_dump(s);
}

}  // namespace

TEST_F(Directory, FilesReplaceOldOnesAndLeaveNoTemporary) {
  // The unnamed stream is closed at the end of this statement, so the old file is complete and no
  // longer open when the run replaces it.
  std::ofstream(dir_ / "t-song01.mid") << "old contents";
  vek::DirectoryFileStore store;
  const std::string d = dir_.string();
  RunResult r = run_midi(song_and_pattern(), store, d.c_str());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, d + "/t-song01.mid : tracks 1, notes 1\n" + d +
                       "/t-pattern01.mid : tracks 0, notes 0\n");
  // The whole directory is listed, so a leftover temporary of whatever name would show up here.
  EXPECT_EQ(listing(), (std::vector<std::string>{"t-pattern01.mid", "t-song01.mid"}));
  SmfFile song = read_smf(contents(dir_ / "t-song01.mid"));
  ASSERT_EQ(song.tracks.size(), 2u);
  EXPECT_EQ(song.tracks[1], (kTrack1SetUp + Events{"0 on 1 60 64", "100 off 1 60", "1920 end"}));
}

TEST_F(Directory, MissingOrUnusableDirectory) {
  std::ofstream(dir_ / "plain-file") << "x";
  // It has the name of the first file to be written, so it blocks the case that exports into dir_
  // itself. The other two cases fail earlier, on their own directory.
  fs::create_directories(dir_ / "t-song01.mid" / "inside");  // a directory where the file goes
  // The program joins the directory and the name with "/" on every system,
  // and gives the system's reason: the C library's text of ENOENT, ENOTDIR
  // (creating in a file) and EISDIR (renaming over a directory).
  struct Case {
    std::string dir;
    const char* reason;
  } cases[] = {
      {(dir_ / "missing").string(), "No such file or directory"},
#ifdef _WIN32
      // Windows says "path not found" for a file taken as a directory, and
      // "access denied" for a rename over a directory.
      {(dir_ / "plain-file").string(), "No such file or directory"},
      {dir_.string(), "Permission denied"},
#else
      {(dir_ / "plain-file").string(), "Not a directory"},
      {dir_.string(), "Is a directory"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    vek::DirectoryFileStore store;
    RunResult r = run_midi(song_and_pattern(), store, c.dir.c_str());
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kStart + progress(1, 10) + "\nERROR : Cannot write file " + c.dir +
                         "/t-song01.mid (" + c.reason + ")\n");
  }
  // Nothing else was left behind, no temporary and no later file.
  EXPECT_EQ(listing(), (std::vector<std::string>{"plain-file", "t-song01.mid"}));
  // The failed rename must leave the directory in place; its name in the listing alone would not
  // show that it is still a directory.
  EXPECT_TRUE(fs::is_directory(dir_ / "t-song01.mid"));
}
