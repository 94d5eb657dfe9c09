// The MIDI export's rules that need more than a few events to show: a track
// larger than the memory that holds tracks, the whole drum table, pattern
// channels, the sixteenth song header and an F1 inside a song track. Whole
// runs on built dumps; the files read back with the tests' strict reader.
#include <gtest/gtest.h>

#include "capture.h"
#include "smf_reader.h"

using namespace vekfix;

namespace {

using Events = std::vector<std::string>;

Events operator+(Events a, const Events& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Export {
  RunResult r;
  vek::MemoryFileStore files;
};

std::unique_ptr<Export> export_dump(const Bytes& dump) {
  auto e = std::make_unique<Export>();
  e->r = run_midi(dump, e->files);
  return e;
}

// Song headers, setup, then the stream.
Bytes full_dump(const EventStream& s, const SongHeader& first = SongHeader()) {
  return DumpBuilder().song_headers_and_setup(first).sequence(s).build();
}

SmfFile file(const Export& e, const std::string& path) {
  for (const auto& f : e.files.files) {
    if (f.first == path) return read_smf(f.second);
  }
  ADD_FAILURE() << "no file " << path;
  return {};
}

// The default song header's first track: voice 0 (Rck Piano, program 1),
// volume 100, pan 1.
const Events kTrack1Start = {"0 name TRK 1 Rck Piano", "0 instrument Rck Piano",
                             "0 control 1 121 0",      "0 program 1 1",
                             "0 control 1 7 100",      "0 control 1 10 64"};

}  // namespace

TEST(MidiRules, TrackLargerThanTheTrackMemoryBlock) {
  // 200,000 notes of eight bytes each (a delta and three bytes for the note
  // on, the same for its off; the statuses alternate): some 1.6 MB, more
  // than one block of the memory that keeps tracks.
  constexpr int kNotes = 200000;
  Bytes events;
  events.reserve(4 * kNotes);
  for (int i = 0; i < kNotes; ++i) {
    // Gate 1, then a delta of 2: on at 40 i, off at 40 i + 20 file ticks.
    const uint8_t note = static_cast<uint8_t>(36 + i % 48);
    const uint8_t velocity = static_cast<uint8_t>(1 + i % 127);
    events.insert(events.end(), {0xC1, note, velocity, 0x82});
  }
  EventStream s;
  s.song_track(0, 0).raw(events).track_end();
  auto e = export_dump(full_dump(s));
  EXPECT_EQ(e->r.status, 0);
  EXPECT_EQ(e->r.out, "t-song01.mid : tracks 1, notes 200000\n");
  SmfFile f = file(*e, "t-song01.mid");
  ASSERT_EQ(f.tracks.size(), 2u);
  // The last off at 7,999,980; the measure after the last note on that holds
  // it ends at 4167 x 1920.
  EXPECT_EQ(f.tracks[0], (Events{"0 name SONG 1", "0 tempo 500000", "0 time 4/4", "8000640 end"}));
  Events expected = kTrack1Start;
  expected.reserve(expected.size() + 2 * kNotes + 1);
  for (int i = 0; i < kNotes; ++i) {
    const std::string note = std::to_string(36 + i % 48);
    expected.push_back(std::to_string(40 * i) + " on 1 " + note + " " +
                       std::to_string(1 + i % 127));
    expected.push_back(std::to_string(40 * i + 20) + " off 1 " + note);
  }
  expected.push_back("8000640 end");
  ASSERT_EQ(f.tracks[1].size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(f.tracks[1][i], expected[i]) << "event " << i;
  }
}

TEST(MidiRules, EveryDrumNoteAndTheNotesOutsideTheTable) {
  // The drum table, dump note to General MIDI note.
  const std::pair<int, int> table[] = {
      {36, 36},
      {37, 35},
      {38, 38},
      {39, 40},
      {40, 45},
      {41, 47},
      {42, 50},
      {43, 39},
      {44, 49},
      {45, 37},
      {46, 51},
      {47, 42},
      {48, 46},
      {60, 36},
      {61, 56},
      {62, 38},
      {63, 40},
      {64, 64},
      {65, 62},
      {66, 63},
      {67, 68},
      {68, 67},
      {69, 66},
      {70, 65},
      {71, 44},
      {72, 82},
      // Outside the table, next to its ends and at the ends of the range.
      {0, 0},
      {35, 35},
      {49, 49},
      {59, 59},
      {73, 73},
      {127, 127}};
  Bytes events;
  Events notes;
  int tick = 0;
  for (const auto& [dump, gm] : table) {
    // Gate 1, velocity 100, then a delta of 2: no two notes overlap.
    events.insert(events.end(), {0xC1, static_cast<uint8_t>(dump), 0x64, 0x82});
    notes.push_back(std::to_string(tick) + " on 10 " + std::to_string(gm) + " 100");
    notes.push_back(std::to_string(tick + 20) + " off 10 " + std::to_string(gm));
    tick += 40;
  }
  struct Case {
    const char* what;
    bool pattern;
    Events start;
    const char* path;
    const char* end;
  } cases[] = {
      {"pattern RT", true, Events{"0 name RT Drums", "0 instrument Drums", "0 control 10 121 0"},
       "t-pattern01.mid", "3840 end"},
      // The default song header: track 8 has voice Drums, volume 127, pan 1.
      {"song RHYTHM", false,
       Events{"0 name RHYTHM Drums", "0 instrument Drums", "0 control 10 121 0",
              "0 control 10 7 127", "0 control 10 10 64"},
       "t-song01.mid", "1920 end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EventStream s;
    if (c.pattern) {
      s.pattern(PatternHeader()).track(3).raw(events).track_end().pattern_end();
    } else {
      s.song_track(0, 7).raw(events).track_end();
    }
    auto e = export_dump(full_dump(s));
    EXPECT_EQ(e->r.err, kStart + progress(1, 10) + normal_end(10));
    SmfFile f = file(*e, c.path);
    ASSERT_EQ(f.tracks.size(), 2u);
    EXPECT_EQ(f.tracks[1], c.start + notes + Events{c.end});
  }
}

TEST(MidiRules, PatternTracksKeepTheirChannelWhenAProgramChangesTheirKind) {
  // A program after time 0 makes a drum track or ends one; the channel is
  // then 10 for drums, else the pattern track's own: RT's is 10 as well.
  const Bytes events = {0xC2, 0x25, 0x64, 0x84,              // note 37 at 0
                        0xFC, 0x05, 0xC2, 0x25, 0x64, 0x84,  // Organ at 4
                        0xFC, 0x1E, 0xC2, 0x25, 0x64};       // Drums at 8
  struct Case {
    int track;
    Events expected;
  } cases[] = {
      {3,
       {"0 name RT Drums", "0 instrument Drums", "0 control 10 121 0", "0 on 10 35 100",
        "40 off 10 35", "80 program 10 16", "80 on 10 37 100", "120 off 10 37", "160 on 10 35 100",
        "200 off 10 35", "3840 end"}},
      // C1 (voice 5, Organ): Organ again, then Drums on channel 10.
      {0,
       {"0 name C1 Organ", "0 instrument Organ", "0 control 5 121 0", "0 program 5 16",
        "0 on 5 37 100", "40 off 5 37", "80 program 5 16", "80 on 5 37 100", "120 off 5 37",
        "160 on 10 35 100", "200 off 10 35", "3840 end"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.track);
    EventStream s;
    s.pattern(PatternHeader()).track(c.track).raw(events).track_end().pattern_end();
    auto e = export_dump(full_dump(s));
    SmfFile f = file(*e, "t-pattern01.mid");
    ASSERT_EQ(f.tracks.size(), 2u);
    EXPECT_EQ(f.tracks[1], c.expected);
  }
}

TEST(MidiRules, RtHeaderVoiceWithAProgramGivesNoProgramChange) {
  // RT is a drum track from its start whatever its voice; the name follows
  // the voice.
  struct Case {
    uint8_t voice;
    Events start;
  } cases[] = {
      {0, {"0 name RT Rck Piano", "0 instrument Rck Piano", "0 control 10 121 0"}},
      {13, {"0 name RT Jazz Bass", "0 instrument Jazz Bass", "0 control 10 121 0"}},
      {29, {"0 name RT Syn Lead 2", "0 instrument Syn Lead 2", "0 control 10 121 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.voice));
    PatternHeader h;
    h.voices[3] = c.voice;
    EventStream s;
    s.pattern(h).track(3).raw({0xC2, 0x25, 0x64}).track_end().pattern_end();
    auto e = export_dump(full_dump(s));
    SmfFile f = file(*e, "t-pattern01.mid");
    ASSERT_EQ(f.tracks.size(), 2u);
    EXPECT_EQ(f.tracks[1], (c.start + Events{"0 on 10 35 100", "40 off 10 35", "3840 end"}));
  }
}

TEST(MidiRules, SongDataDumpSixteenthHeaderIsSongSixteen) {
  // Sixteen song headers in "SQ" blocks (block N is song N's), then the
  // sequence in an "HQ" block. Each song's header has its own tempo.
  DumpBuilder d;
  for (int song = 1; song <= 16; ++song) {
    SongHeader h;
    h.tempo = static_cast<uint8_t>(100 + song);
    if (song == 16) {
      h.tempo = 90;
      h.voices[0] = 13;
      h.volume[0] = 80;
      h.pan[0] = 0;
      h.measures.fill(20);  // 3/4
    }
    Message m;
    m.type = "SQ";
    m.payload = song_header_payload(h, 332);
    d.message(m);
  }
  EventStream s;
  s.song_track(0, 0).raw({0xC5, 0x3C, 0x40}).track_end();
  s.song_track(15, 0).raw({0xC5, 0x3C, 0x40}).track_end();
  d.sequence(s, Nibbles::kRaw, "HQ");
  auto e = export_dump(d.build());
  EXPECT_EQ(e->r.status, 0);
  EXPECT_EQ(e->r.err, kStart + progress(1, 17) + normal_end(17));
  EXPECT_EQ(e->r.out, "t-song01.mid : tracks 1, notes 1\nt-song16.mid : tracks 1, notes 1\n");
  SmfFile one = file(*e, "t-song01.mid");
  ASSERT_EQ(one.tracks.size(), 2u);
  // 60,000,000 / 101 is 594,059.4.
  EXPECT_EQ(one.tracks[0], (Events{"0 name SONG 1", "0 tempo 594059", "0 time 4/4", "1920 end"}));
  SmfFile sixteen = file(*e, "t-song16.mid");
  ASSERT_EQ(sixteen.tracks.size(), 2u);
  // 60,000,000 / 90 is 666,666.7; a measure of 3/4 is 1440.
  EXPECT_EQ(sixteen.tracks[0],
            (Events{"0 name SONG 16", "0 tempo 666667", "0 time 3/4", "1440 end"}));
  EXPECT_EQ(sixteen.tracks[1],
            (Events{"0 name TRK 1 Jazz Bass", "0 instrument Jazz Bass", "0 control 1 121 0",
                    "0 program 1 33", "0 control 1 7 80", "0 control 1 10 0", "0 on 1 60 64",
                    "100 off 1 60", "1440 end"}));
}

TEST(MidiRules, PatternEndInsideASongTrackDoesNothing) {
  EventStream s;
  // The F1 stands after a closed pattern too: only a pattern's F1 ends it.
  s.pattern(PatternHeader()).pattern_end();
  s.song_track(0, 0)
      .raw({0xC5, 0x3C, 0x40, 0x98})
      .pattern_end()
      .raw({0xC5, 0x3E, 0x40, 0x98})
      .pattern_end()
      .raw({0xFC, 0x05})
      .track_end();
  auto e = export_dump(full_dump(s));
  EXPECT_EQ(e->r.err, kStart + progress(1, 10) + normal_end(10));  // nothing outside a track
  EXPECT_EQ(e->r.out, "t-song01.mid : tracks 1, notes 2\nt-pattern01.mid : tracks 0, notes 0\n");
  SmfFile f = file(*e, "t-song01.mid");
  ASSERT_EQ(f.tracks.size(), 2u);
  EXPECT_EQ(f.tracks[1], (kTrack1Start + Events{"0 on 1 60 64", "100 off 1 60", "480 on 1 62 64",
                                                "580 off 1 62", "960 program 1 16", "1920 end"}));
}

TEST(MidiRules, TimeSignatureOfEveryKindOfMeasureByteAndPastMeasure299) {
  struct Case {
    const char* what;
    std::vector<std::pair<size_t, uint8_t>> measures;  // all 4/4 (28) but these
    Bytes events;
    Events conductor;  // after the name and the tempo
  } cases[] = {
      // 4/16 (480 ticks), 4/2 (3840), 4/4; 27, 0 and 128 stand for 4/4 and
      // change nothing; 2/4 (960), 4/4 again. A note at 650 dump ticks
      // (13,000 file ticks) reaches into measure 8, which ends at 14,880.
      {"measure bytes",
       {{0, 25}, {1, 32}, {2, 28}, {3, 27}, {4, 0}, {5, 128}, {6, 12}},
       {0xA5, 0x0A, 0xC2, 0x3C, 0x40},
       {"0 time 4/16", "480 time 4/2", "4320 time 4/4", "12000 time 2/4", "12960 time 4/4",
        "14880 end"}},
      // Measure 299 in 3/4 from 572,160; the measures after it repeat it:
      // a note at 28,700 dump ticks (574,000) ends in the one that ends at
      // 575,040.
      {"past measure 299",
       {{298, 20}},
       {0xBF, 0x7F, 0xBF, 0x7F, 0xBF, 0x7F, 0xBF, 0x7F, 0xBF, 0x7F, 0xBF, 0x7F, 0xBF, 0x7F, 0xA0,
        0x23, 0xC2, 0x3C, 0x40},
       {"0 time 4/4", "572160 time 3/4", "575040 end"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SongHeader h;
    for (const auto& [at, byte] : c.measures) h.measures[at] = byte;
    EventStream s;
    s.song_track(0, 0).raw(c.events).track_end();
    auto e = export_dump(full_dump(s, h));
    SmfFile f = file(*e, "t-song01.mid");
    ASSERT_EQ(f.tracks.size(), 2u);
    EXPECT_EQ(f.tracks[0], (Events{"0 name SONG 1", "0 tempo 500000"} + c.conductor));
    EXPECT_EQ(f.tracks[1].back(), c.conductor.back());
  }
}

TEST(MidiRules, ATrackEndEndsTheDrumTrack) {
  // RT is a drum track until its end; the abnormal start after it keeps the
  // drum flag as it stands, and the end has cleared it.
  PatternHeader h;
  h.bars = 1;
  EventStream s;
  s.pattern(h)
      .track(3)
      .raw({0xC2, 0x25, 0x64, 0x84})
      .track_end()
      .skewed_track(1, 2)
      .raw({0xC2, 0x25, 0x64})
      .track_end()
      .pattern_end();
  auto e = export_dump(full_dump(s));
  SmfFile f = file(*e, "t-pattern01.mid");
  ASSERT_EQ(f.tracks.size(), 3u);
  EXPECT_EQ(f.tracks[1], (Events{"0 name RT Drums", "0 instrument Drums", "0 control 10 121 0",
                                 "0 on 10 35 100", "40 off 10 35", "1920 end"}));
  EXPECT_EQ(f.tracks[2], (Events{"0 name UNKNOWN", "80 text ABNORMAL TRACK START",
                                 "80 on 16 37 100", "120 off 16 37", "1920 end"}));
}

TEST(MidiRules, LabelChannelAndSetUpOfEverySongTrack) {
  // The default song header: voices 0, 1, 2, 3, 4, 5, 13, 30, volumes 100,
  // 100, 100, 100, 90, 90, 110, 127, pans 1, 0, 2, 1, 1, 1, 1, 1. Tracks 9
  // to 16 have no voice, volume or pan.
  const Events starts[16] = {
      {"0 name TRK 1 Rck Piano", "0 instrument Rck Piano", "0 control 1 121 0", "0 program 1 1",
       "0 control 1 7 100", "0 control 1 10 64", "0 on 1 37 100", "40 off 1 37"},
      {"0 name TRK 2 E.Piano", "0 instrument E.Piano", "0 control 2 121 0", "0 program 2 5",
       "0 control 2 7 100", "0 control 2 10 0", "0 on 2 37 100", "40 off 2 37"},
      {"0 name TRK 3 Tine Piano", "0 instrument Tine Piano", "0 control 3 121 0", "0 program 3 4",
       "0 control 3 7 100", "0 control 3 10 127", "0 on 3 37 100", "40 off 3 37"},
      {"0 name TRK 4 Clavinet", "0 instrument Clavinet", "0 control 4 121 0", "0 program 4 7",
       "0 control 4 7 100", "0 control 4 10 64", "0 on 4 37 100", "40 off 4 37"},
      {"0 name CHO 1 Rck Organ", "0 instrument Rck Organ", "0 control 5 121 0", "0 program 5 18",
       "0 control 5 7 90", "0 control 5 10 64", "0 on 5 37 100", "40 off 5 37"},
      {"0 name CHO 2 Organ", "0 instrument Organ", "0 control 6 121 0", "0 program 6 16",
       "0 control 6 7 90", "0 control 6 10 64", "0 on 6 37 100", "40 off 6 37"},
      {"0 name BASS Jazz Bass", "0 instrument Jazz Bass", "0 control 7 121 0", "0 program 7 33",
       "0 control 7 7 110", "0 control 7 10 64", "0 on 7 37 100", "40 off 7 37"},
      {"0 name RHYTHM Drums", "0 instrument Drums", "0 control 10 121 0", "0 control 10 7 127",
       "0 control 10 10 64", "0 on 10 35 100", "40 off 10 35"},
      {"0 name TRACK 9", "0 control 8 121 0", "0 on 8 37 100", "40 off 8 37"},
      {"0 name TRACK 10", "0 control 9 121 0", "0 on 9 37 100", "40 off 9 37"},
      {"0 name TRACK 11", "0 control 11 121 0", "0 on 11 37 100", "40 off 11 37"},
      {"0 name TRACK 12", "0 control 12 121 0", "0 on 12 37 100", "40 off 12 37"},
      {"0 name TRACK 13", "0 control 13 121 0", "0 on 13 37 100", "40 off 13 37"},
      {"0 name TRACK 14", "0 control 14 121 0", "0 on 14 37 100", "40 off 14 37"},
      {"0 name TRACK 15", "0 control 15 121 0", "0 on 15 37 100", "40 off 15 37"},
      {"0 name TRACK 16", "0 control 16 121 0", "0 on 16 37 100", "40 off 16 37"},
  };
  EventStream s;
  for (int track = 0; track < 16; ++track) {
    s.song_track(0, track).raw({0xC2, 0x25, 0x64}).track_end();
  }
  auto e = export_dump(full_dump(s));
  EXPECT_EQ(e->r.out, "t-song01.mid : tracks 16, notes 16\n");
  SmfFile f = file(*e, "t-song01.mid");
  ASSERT_EQ(f.tracks.size(), 17u);
  for (size_t track = 0; track < 16; ++track) {
    EXPECT_EQ(f.tracks[track + 1], starts[track] + Events{"1920 end"}) << "track " << track + 1;
  }
}

TEST(MidiRules, NoteOffsByTimeAndSoundingNotesByChannel) {
  struct Case {
    const char* what;
    Bytes events;
    Events notes;
  } cases[] = {
      // Gates 3, 2 and 1 from one tick: the offs come in time order.
      {"offs in time order",
       {0xC3, 0x3C, 0x40, 0xC2, 0x3E, 0x40, 0xC1, 0x40, 0x40},
       {"0 on 1 60 64", "0 on 1 62 64", "0 on 1 64 64", "20 off 1 64", "40 off 1 62",
        "60 off 1 60"}},
      // Gates 7 down to 1 and another 1 from one tick: each note off goes
      // before all that wait, the seventh past six of them; the two at 20
      // in the order of their notes.
      {"a note off before many that wait",
       {0xC7, 0x3C, 0x40, 0xC6, 0x3D, 0x40, 0xC5, 0x3E, 0x40, 0xC4, 0x3F, 0x40,
        0xC3, 0x40, 0x40, 0xC2, 0x41, 0x40, 0xC1, 0x42, 0x40, 0xC1, 0x43, 0x40},
       {"0 on 1 60 64", "0 on 1 61 64", "0 on 1 62 64", "0 on 1 63 64", "0 on 1 64 64",
        "0 on 1 65 64", "0 on 1 66 64", "0 on 1 67 64", "20 off 1 66", "20 off 1 67", "40 off 1 65",
        "60 off 1 64", "80 off 1 63", "100 off 1 62", "120 off 1 61", "140 off 1 60"}},
      // Key 36 sounds on channel 1 (gate 48) when Drums makes note 60 key 36
      // on channel 10: another channel, so neither ends the other.
      {"the same key on the track's channel and on 10",
       {0xD0, 0x30, 0x24, 0x64, 0x82, 0xFC, 0x1E, 0xC2, 0x3C, 0x64},
       {"0 on 1 36 100", "40 on 10 36 100", "80 off 10 36", "960 off 1 36"}},
      // At 80 a control and a note come before the note that ends the one
      // sounding since 0: that note off still goes first.
      {"a note off before the events already at its tick",
       {0xC8, 0x3C, 0x40, 0x84, 0xFB, 0x07, 0x50, 0xC1, 0x3E, 0x40, 0xC2, 0x3C, 0x50},
       {"0 on 1 60 64", "80 off 1 60", "80 control 1 7 80", "80 on 1 62 64", "80 on 1 60 80",
        "100 off 1 62", "120 off 1 60"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EventStream s;
    s.song_track(0, 0).raw(c.events).track_end();
    auto e = export_dump(full_dump(s));
    SmfFile f = file(*e, "t-song01.mid");
    ASSERT_EQ(f.tracks.size(), 2u);
    EXPECT_EQ(f.tracks[1], (kTrack1Start + c.notes + Events{"1920 end"}));
  }
}

TEST(MidiRules, EveryVoiceGivesItsGeneralMidiProgram) {
  // Programs counted from 0; Drums (30) and the voices from 31 on have none.
  const struct {
    int voice;
    const char* name;  // as the listing prints it, trailing blanks removed
    int program;       // -1: none
  } table[] = {
      {0, "Rck Piano", 1},    {1, "E.Piano", 5},      {2, "Tine Piano", 4},
      {3, "Clavinet", 7},     {4, "Rck Organ", 18},   {5, "Organ", 16},
      {6, "Hi Str Ens", 48},  {7, "Lo Str Ens", 49},  {8, "Brass Ens", 61},
      {9, "ElecGuiter", 27},  {10, "DistGuiter", 30}, {11, "MuteGuiter", 28},
      {12, "Elec Fork", 25},  {13, "Jazz Bass", 33},  {14, "Pick Bass", 34},
      {15, "Slap Bass", 36},  {16, "Syn  Bass", 38},  {17, "Moogy", 39},
      {18, "Marimba", 12},    {19, "Vibes", 11},      {20, "Xylophne", 13},
      {21, "SynBrassPD", 62}, {22, "SynStrinPD", 50}, {23, "Syn Comp", 90},
      {24, "Bowed Bell", 92}, {25, "Parc Comp", 88},  {26, "Trumpet", 56},
      {27, "Breathy", 75},    {28, "Syn Lead 1", 80}, {29, "Syn Lead 2", 81},
      {30, "Drums", -1},      {31, "", -1},           {32, "", -1},
      {33, "", -1},           {34, "", -1},           {35, "", -1},
      {127, "", -1},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.voice);
    // The header's voice for track 1 opens the track; after a note, a
    // program event of the same voice changes the program there.
    SongHeader h;
    h.voices[0] = static_cast<uint8_t>(row.voice);
    EventStream s;
    s.song_track(0, 0).raw({0xC2, 0x25, 0x64, 0x82, 0xFC, static_cast<uint8_t>(row.voice)});
    s.track_end();
    auto e = export_dump(full_dump(s, h));
    SmfFile f = file(*e, "t-song01.mid");
    ASSERT_EQ(f.tracks.size(), 2u);
    const bool drums = row.voice == 30;
    const std::string ch = drums ? "10" : "1";
    Events want;
    if (row.name[0] != '\0') {
      want = {"0 name TRK 1 " + std::string(row.name), "0 instrument " + std::string(row.name)};
    } else {
      want = {"0 name TRK 1"};
    }
    want.push_back("0 control " + ch + " 121 0");
    if (row.program >= 0) want.push_back("0 program 1 " + std::to_string(row.program));
    want = want + Events{"0 control " + ch + " 7 100", "0 control " + ch + " 10 64",
                         "0 on " + ch + (drums ? " 35 100" : " 37 100"),
                         "40 off " + ch + (drums ? " 35" : " 37")};
    if (row.program >= 0) want.push_back("40 program 1 " + std::to_string(row.program));
    want.push_back("1920 end");
    EXPECT_EQ(f.tracks[1], want);
  }
}

TEST(MidiRules, VolumeZeroIsAVolume) {
  // VOL 0 and 80 (taken as 7 bits) both give control 7 with 0; the pans 0
  // and 2 give 0 and 127.
  SongHeader h;
  h.volume[0] = 0x00;
  h.pan[0] = 0;
  h.volume[1] = 0x80;
  h.pan[1] = 2;
  EventStream s;
  s.song_track(0, 0).raw({0xC2, 0x3C, 0x40}).track_end();
  s.song_track(0, 1).raw({0xC2, 0x3C, 0x40}).track_end();
  auto e = export_dump(full_dump(s, h));
  SmfFile f = file(*e, "t-song01.mid");
  ASSERT_EQ(f.tracks.size(), 3u);
  EXPECT_EQ(f.tracks[1], (Events{"0 name TRK 1 Rck Piano", "0 instrument Rck Piano",
                                 "0 control 1 121 0", "0 program 1 1", "0 control 1 7 0",
                                 "0 control 1 10 0", "0 on 1 60 64", "40 off 1 60", "1920 end"}));
  EXPECT_EQ(f.tracks[2], (Events{"0 name TRK 2 E.Piano", "0 instrument E.Piano",
                                 "0 control 2 121 0", "0 program 2 5", "0 control 2 7 0",
                                 "0 control 2 10 127", "0 on 2 60 64", "40 off 2 60", "1920 end"}));
}

TEST(MidiRules, ANoteOnTheKeyWhoseLastNoteEndsThereGetsOneNoteOff) {
  // Gate 2, then a delta of 2: the second note starts at file tick 40,
  // where the first ends. On the rhythm track (Drums) notes 60 and 36 (BD3,
  // BD1) are both General MIDI note 36.
  struct Case {
    int track;
    Bytes events;
    Events want;
  } cases[] = {
      {0,
       {0xC2, 0x3C, 0x40, 0x82, 0xC2, 0x3C, 0x50},
       kTrack1Start + Events{"0 on 1 60 64", "40 off 1 60", "40 on 1 60 80", "80 off 1 60"}},
      {0,
       {0xD0, 0x02, 0x3C, 0x40, 0x82, 0xD0, 0x02, 0x3C, 0x50},
       kTrack1Start + Events{"0 on 1 60 64", "40 off 1 60", "40 on 1 60 80", "80 off 1 60"}},
      {7,
       {0xC2, 0x3C, 0x64, 0x82, 0xC2, 0x24, 0x64},
       {"0 name RHYTHM Drums", "0 instrument Drums", "0 control 10 121 0", "0 control 10 7 127",
        "0 control 10 10 64", "0 on 10 36 100", "40 off 10 36", "40 on 10 36 100", "80 off 10 36"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(&c - cases);
    EventStream s;
    s.song_track(0, c.track).raw(c.events).track_end();
    auto e = export_dump(full_dump(s));
    EXPECT_EQ(e->r.out, "t-song01.mid : tracks 1, notes 2\n");
    SmfFile f = file(*e, "t-song01.mid");
    ASSERT_EQ(f.tracks.size(), 2u);
    EXPECT_EQ(f.tracks[1], c.want + Events{"1920 end"});
  }
}

TEST(MidiRules, ASongReachesItsLastNoteOff) {
  // Track 1 ends at 40. Track 2 holds gate 511 (D3 7F: 10,220 file ticks)
  // and gate 5 at 0, then gate 1 at 24 ticks (480): its last note off comes
  // after every other event, the smallest bar line at or after it is
  // 6 x 1920, and nothing is cut. A note off on a bar line adds no measure.
  const Events track2_start = {"0 name TRK 2 E.Piano", "0 instrument E.Piano", "0 control 2 121 0",
                               "0 program 2 5",        "0 control 2 7 100",    "0 control 2 10 0"};
  struct Case {
    Bytes events;
    Events want;
    std::string end;
  } cases[] = {
      {{0xD3, 0x7F, 0x3E, 0x40, 0xC5, 0x40, 0x40, 0x98, 0xC1, 0x41, 0x40},
       {"0 on 2 62 64", "0 on 2 64 64", "100 off 2 64", "480 on 2 65 64", "500 off 2 65",
        "10220 off 2 62"},
       "11520 end"},
      {{0xD0, 0x60, 0x3E, 0x40, 0xC5, 0x40, 0x40},
       {"0 on 2 62 64", "0 on 2 64 64", "100 off 2 64", "1920 off 2 62"},
       "1920 end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.end);
    EventStream s;
    s.song_track(0, 0).raw({0xC2, 0x3C, 0x40}).track_end();
    s.song_track(0, 1).raw(c.events).track_end();
    auto e = export_dump(full_dump(s));
    SmfFile f = file(*e, "t-song01.mid");
    ASSERT_EQ(f.tracks.size(), 3u);
    EXPECT_EQ(f.tracks[0], (Events{"0 name SONG 1", "0 tempo 500000", "0 time 4/4", c.end}));
    EXPECT_EQ(f.tracks[1], (kTrack1Start + Events{"0 on 1 60 64", "40 off 1 60", c.end}));
    EXPECT_EQ(f.tracks[2], track2_start + c.want + Events{c.end});
  }
}

TEST(MidiRules, AFileHoldsAtMost65534TracksBesidesTheConductor) {
  // The header counts the conductor among its chunks in 16 bits: 65,535 at
  // most, so 65,534 song tracks. One HQ dump without song headers: each
  // track a start and an end (3 data bytes), the last kept one with a note
  // (65,533 x 3 + 6 = 196,605 data bytes, 768 blocks of 256). The track one
  // past the limit, 10 bytes more (769 blocks), holds a note after a delta
  // of 1024 ticks and a program: both count as outside any track, and the
  // file is the same to the byte.
  constexpr int kLimit = 65534;
  EventStream s;
  for (int i = 0; i < kLimit - 1; ++i) s.song_track(0, 0).track_end();
  s.song_track(0, 0).raw({0xC5, 0x3C, 0x40}).track_end();
  const Bytes full = DumpBuilder().sequence(s, Nibbles::kRaw, "HQ").build();
  s.song_track(0, 7).raw({0xA8, 0x00, 0xC5, 0x3E, 0x40, 0xFC, 0x05}).track_end();
  const Bytes past = DumpBuilder().sequence(s, Nibbles::kRaw, "HQ").build();

  auto at_limit = export_dump(full);
  EXPECT_EQ(at_limit->r.status, 0);
  EXPECT_EQ(at_limit->r.out, "t-song01.mid : tracks 65534, notes 1\n");
  EXPECT_EQ(at_limit->r.err, kStart + progress(1, 768) + normal_end(768));
  ASSERT_EQ(at_limit->files.files.size(), 1u);
  const std::string& bytes = at_limit->files.files[0].second;
  ASSERT_GT(bytes.size(), 14u);
  EXPECT_EQ(bytes.substr(0, 14), std::string("MThd\0\0\0\x06\0\x01\xFF\xFF\x01\xE0", 14));
  SmfFile f = read_smf(bytes);
  ASSERT_EQ(f.tracks.size(), 65535u);
  EXPECT_EQ(f.tracks[0], (Events{"0 name SONG 1", "0 tempo 500000", "0 time 4/4", "1920 end"}));
  EXPECT_EQ(f.tracks[1], (Events{"0 name TRK 1", "0 control 1 121 0", "1920 end"}));
  EXPECT_EQ(f.tracks[kLimit], (Events{"0 name TRK 1", "0 control 1 121 0", "0 on 1 60 64",
                                      "100 off 1 60", "1920 end"}));

  auto beyond = export_dump(past);
  EXPECT_EQ(beyond->r.status, 0);
  EXPECT_EQ(beyond->r.out, "t-song01.mid : tracks 65534, notes 1\n");
  EXPECT_EQ(beyond->r.err,
            kStart + progress(1, 769) + "\n2 EVENTS OUTSIDE ANY TRACK\n" + normal_end(769));
  ASSERT_EQ(beyond->files.files.size(), 1u);
  EXPECT_TRUE(beyond->files.files[0].second == bytes)
      << "the track past the limit changed the file";
}
