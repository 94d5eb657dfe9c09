// The import of a Standard MIDI File as an edit of a dump's document, on
// hand-made documents: files in the forms DAWs write, each giving the edited
// document worked out by hand from the import's rules; the reader's errors on
// damaged files; the targets a file name gives; and the export's own files
// read back.
#include "midi_import.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "capture.h"
#include "import_round_trip.h"
#include "smf.h"

using nlohmann::ordered_json;
using vek::midi_import::Counts;
using vek::midi_import::import_file;
using vek::midi_import::ImportError;
using vek::midi_import::Result;
using vek::midi_import::Target;
using vek::midi_import::target_from_name;

namespace {

// One MTrk, written with the project's SMF writer (running status where two
// channel messages of one status follow each other) and bytes of its own for
// system exclusive events, which the writer has no call for.
class Trk {
 public:
  Trk& on(int64_t t, int ch, int key, int velocity = 100) {
    return msg(t, 0x90, ch, key, velocity);
  }
  Trk& off(int64_t t, int ch, int key) { return msg(t, 0x80, ch, key, 64); }
  /// A note on of velocity 0, the off that most writers use.
  Trk& off0(int64_t t, int ch, int key) { return msg(t, 0x90, ch, key, 0); }
  Trk& program(int64_t t, int ch, int p) { return msg(t, 0xC0, ch, p, 0, 2); }
  Trk& control(int64_t t, int ch, int c, int v) { return msg(t, 0xB0, ch, c, v); }
  Trk& bend(int64_t t, int ch, int value) { return msg(t, 0xE0, ch, value & 0x7F, value >> 7); }
  Trk& pressure(int64_t t, int ch, int v) { return msg(t, 0xD0, ch, v, 0, 2); }
  Trk& meta(int64_t t, uint8_t type, const std::string& data) {
    {
      vek::smf::TrackWriter w(body_, tick_, 16, running_);
      w.meta(t, type, data);
      running_ = w.running();
    }
    tick_ = t;
    return *this;
  }
  Trk& name(const std::string& text) { return meta(0, 0x03, text); }
  Trk& text(int64_t t, const std::string& text) { return meta(t, 0x01, text); }
  Trk& tempo(int64_t t, uint32_t us) {
    return meta(t, 0x51, std::string{char(us >> 16), char(us >> 8 & 0xFF), char(us & 0xFF)});
  }
  Trk& signature(int64_t t, int numerator, int log2_denominator) {
    return meta(t, 0x58, std::string{char(numerator), char(log2_denominator), 24, 8});
  }
  Trk& marker(int64_t t, const std::string& text) { return meta(t, 0x06, text); }
  /// F0, its length and bytes (the length below 128, one byte).
  Trk& sysex(int64_t t, const std::string& data) {
    // The delta by way of an empty event's bytes, taken off again.
    {
      vek::smf::TrackWriter w(body_, tick_, 16, running_);
      w.meta(t, 0x01, "");
    }
    body_.resize(body_.size() - 3);
    body_ += '\xF0';
    body_ += static_cast<char>(data.size());
    body_ += data;
    tick_ = t;
    running_ = 0;
    return *this;
  }
  /// The chunk's data, closed with FF 2F at t.
  std::string end(int64_t t) {
    meta(t, 0x2F, "");
    return body_;
  }

 private:
  Trk& msg(int64_t t, uint8_t status, int ch, int d1, int d2, int size = 3) {
    {
      vek::smf::TrackWriter w(body_, tick_, 16, running_);
      w.channel(t, static_cast<uint8_t>(status | (ch - 1)), static_cast<uint8_t>(d1),
                static_cast<uint8_t>(d2), size);
      running_ = w.running();
    }
    tick_ = t;
    return *this;
  }

  std::string body_;
  int64_t tick_ = 0;
  uint8_t running_ = 0;
};

std::string smf_file(int format, int division, const std::vector<std::string>& tracks) {
  std::string out;
  vek::smf::put_header(out, static_cast<uint16_t>(format), static_cast<uint16_t>(tracks.size()),
                       static_cast<uint16_t>(division));
  for (const std::string& t : tracks) {
    vek::smf::put_track_header(out, t.size());
    out += t;
  }
  return out;
}

// A full dump's document as j writes it: two song headers (song 1 turns to
// 3/4 at measure 9), pattern 1 twice with a raw item between holding a
// pattern 07 header whose tracks the listing does not find, song 1's tracks
// 1 and 3 (track 3 twice; the chord in track 1), and song 2's rhythm track.
const char* const kBase = R"({
  "vek_dump": 1,
  "kind": "all",
  "device": 0,
  "format": 126,
  "songs": [
    {
      "tempo": 120,
      "voices": [0, 1, 2, 3, 4, 5, 13, 30],
      "bend": [64, 64, 64, 64, 64, 64, 64],
      "volume": [100, 100, 100, 100, 90, 90, 110, 127],
      "pan": [1, 0, 2, 1, 1, 1, 1, 1],
      "measures": [
        {"from": 1, "to": 8, "beat": "4/4"},
        {"from": 9, "to": 299, "beat": "3/4"}
      ]
    },
    {
      "tempo": 90,
      "voices": [0, 1, 2, 3, 4, 5, 13, 30],
      "bend": [64, 64, 64, 64, 64, 64, 64],
      "volume": [100, 100, 100, 100, 90, 90, 110, 127],
      "pan": [1, 0, 2, 1, 1, 1, 1, 1],
      "measures": [
        {"from": 1, "to": 299, "beat": "4/4"}
      ]
    }
  ],
  "sequence": [
    {
      "pattern": 1,
      "beat": [4, 4],
      "bars": 2,
      "name": "PATTERN1",
      "voices": [5, 9, 13, 30],
      "unknown": "11 22 33 44 55 66",
      "tempo": 120,
      "tracks": [
        {
          "track": "C1",
          "code": 0,
          "events": [
            {"at": 0, "note": 60, "velocity": 100, "gate": 10}
          ],
          "end": 192
        },
        {"f8": 3},
        {
          "track": "RT",
          "code": 3,
          "events": [
            {"at": 0, "note": 36, "velocity": 90, "gate": 6}
          ],
          "end": 192
        }
      ]
    },
    {"f8": 5},
    {
      "raw": [
        {"pattern_header": "F3 07 04 04 01 52 41 57 20 20 20 20 20 FE FE FE FE FE FE FE FE 1F 1F 1F 1F 00 00 00 00 00 00 78"},
        {"pattern_end": true}
      ]
    },
    {
      "pattern": 1,
      "beat": [4, 4],
      "bars": 4,
      "name": "SECOND  ",
      "voices": [5, 9, 13, 30],
      "unknown": "00 00 00 00 00 00",
      "tempo": 100,
      "tracks": [
        {
          "track": "BS",
          "code": 2,
          "events": [],
          "end": 96
        }
      ]
    },
    {
      "song": 1,
      "track": 1,
      "events": [
        {"at": 0, "delta": 24},
        {"at": 24, "chord": [0, 0]},
        {"at": 24, "note": 64, "velocity": 80, "gate": 20}
      ],
      "end": 96
    },
    {
      "song": 1,
      "track": 3,
      "events": [
        {"at": 0, "note": 67, "velocity": 70, "gate": 5}
      ],
      "end": 96
    },
    {
      "song": 1,
      "track": 3,
      "events": [],
      "end": 0
    },
    {
      "song": 2,
      "track": 8,
      "events": [],
      "end": 0
    }
  ],
  "padding": 100,
  "nibbles": "raw"
})";

ordered_json base() {
  return ordered_json::parse(kBase);
}

struct Imported {
  ordered_json doc;
  Result result;
};

Imported import(const std::string& smf, const char* name, ordered_json doc = base()) {
  const std::optional<Target> target = target_from_name(name);
  EXPECT_TRUE(target.has_value()) << name;
  Result r = import_file(doc, reinterpret_cast<const uint8_t*>(smf.data()), smf.size(), name,
                         target.value_or(Target{}));
  return {std::move(doc), std::move(r)};
}

std::string import_error(const std::string& smf, const char* name, ordered_json doc = base()) {
  try {
    import(smf, name, std::move(doc));
  } catch (const ImportError& e) {
    return e.message;
  }
  return "(no error)";
}

#define EXPECT_DOC(got, want) \
  EXPECT_EQ(got, want) << "changes from the expected:\n" << ordered_json::diff(want, got).dump(1)

void expect_counts(const Counts& c, int events, int cut, int drums, int programs, int tempos) {
  EXPECT_EQ(c.events, events);
  EXPECT_EQ(c.notes_cut, cut);
  EXPECT_EQ(c.drum_notes, drums);
  EXPECT_EQ(c.programs, programs);
  EXPECT_EQ(c.tempos_or_signatures, tempos);
}

// A JSON list of the values; braces around one value would copy it instead
// with some compilers.
template <typename... T>
ordered_json list(T&&... values) {
  return ordered_json::array({std::forward<T>(values)...});
}

ordered_json note(int64_t at, int key, int velocity, int gate) {
  return {{"at", at}, {"note", key}, {"velocity", velocity}, {"gate", gate}};
}
ordered_json one(int64_t at, const char* key, int value) {
  return {{"at", at}, {key, value}};
}
ordered_json control(int64_t at, int number, int value) {
  return {{"at", at}, {"control", number}, {"value", value}};
}
ordered_json chord(int64_t at, int root, int type) {
  return {{"at", at}, {"chord", {root, type}}};
}
ordered_json song_track(int song, int track, ordered_json events, int64_t end) {
  return {{"song", song}, {"track", track}, {"events", std::move(events)}, {"end", end}};
}
ordered_json pattern_track(const char* label, int code, ordered_json events, int64_t end) {
  return {{"track", label}, {"code", code}, {"events", std::move(events)}, {"end", end}};
}
void insert_item(ordered_json& doc, size_t at, ordered_json item) {
  doc["sequence"].insert(doc["sequence"].begin() + static_cast<std::ptrdiff_t>(at),
                         std::move(item));
}

}  // namespace

// A song as the export writes it, at 480 ticks a quarter: a conductor with
// tempo, signatures and a chord marker; tracks named by their labels, one
// named by a DAW and matched by its channel, a label on another channel, a
// second TRK 1, a track of lyrics alone, and an unnamed drum track on 10.
TEST(MidiImport, SongInTheExportsFormWithDawTracks) {
  const std::string conductor = Trk()
                                    .name("SONG 1")
                                    .tempo(0, 600000)
                                    .signature(0, 4, 2)
                                    .marker(480, "C Major7")
                                    .signature(3840, 3, 2)
                                    .end(9600);
  const std::string trk1 = Trk()
                               .name("TRK 1 Rck Piano")
                               .control(0, 1, 121, 0)
                               .program(0, 1, 1)
                               .control(0, 1, 7, 90)
                               .control(0, 1, 10, 127)
                               .on(0, 1, 60)
                               .off(480, 1, 60)
                               .program(960, 1, 27)
                               .control(960, 1, 64, 127)
                               .bend(960, 1, 80 * 128 + 5)
                               .text(960, "@CH 3")
                               .text(960, "P05")
                               .text(1440, "Hello")
                               .on(1440, 1, 62, 90)
                               .off0(1920, 1, 62)
                               .end(9600);
  const std::string piano = Trk()
                                .name("Piano")
                                .on(0, 2, 62)
                                .on(0, 2, 65, 80)
                                .off0(240, 2, 62)
                                .off0(480, 2, 65)
                                .sysex(480, std::string("\x43\x10\x4C\x00\x00\x7E\x00\xF7", 8))
                                .on(600, 2, 70)
                                .off(700, 2, 71)
                                .end(9600);
  const std::string bass = Trk()
                               .name("BASS Jazz Bass")
                               .program(0, 1, 34)
                               .on(0, 1, 40)
                               .pressure(100, 1, 50)
                               .off(960, 1, 40)
                               .end(9600);
  const std::string again = Trk().name("TRK 1 again").on(0, 1, 50).off(10, 1, 50).end(9600);
  const std::string lyrics = Trk().name("Lyrics").meta(0, 0x05, "la").end(9600);
  const std::string drums = Trk()
                                .on(0, 10, 36)
                                .on(0, 10, 42)
                                .off(120, 10, 36)
                                .off(120, 10, 42)
                                .on(240, 10, 41)
                                .off(360, 10, 41)
                                .on(480, 10, 82)
                                .on(480, 10, 30)
                                .off(600, 10, 82)
                                .off(600, 10, 30)
                                .end(9600);
  const Imported got =
      import(smf_file(1, 480, {conductor, trk1, piano, bass, again, lyrics, drums}),
             "dumps/my-song01.mid");

  // 480 file ticks a quarter are 24 device ticks; the file ends at 480.
  ordered_json want = base();
  ordered_json& song = want["songs"][0];
  song["tempo"] = 100;     // 60,000,000 / 600,000
  song["voices"][0] = 0;   // GM 1: Rck Piano
  song["voices"][6] = 14;  // GM 34: Pick Bass
  song["volume"][0] = 90;
  song["pan"][0] = 2;
  // Bar lines at 0 and 96 in 4/4, then 192, 264, 336 and 408 in 3/4; the
  // one at 480 is the file's end. Measures 7 on keep theirs.
  song["measures"] = {{{"from", 1}, {"to", 2}, {"beat", "4/4"}},
                      {{"from", 3}, {"to", 6}, {"beat", "3/4"}},
                      {{"from", 7}, {"to", 8}, {"beat", "4/4"}},
                      {{"from", 9}, {"to", 299}, {"beat", "3/4"}}};
  ordered_json& seq = want["sequence"];
  // The song's chords were in track 1: the marker's chord goes there.
  seq[4]["events"] =
      list(note(0, 60, 100, 24), chord(24, 0, 8), one(48, "program", 9), control(48, 64, 127),
           one(48, "tilde", 16), one(48, "channel", 3), one(48, "p", 5), note(72, 62, 90, 24));
  seq[4]["end"] = 480;
  insert_item(want, 7, song_track(1, 2, list(note(0, 62, 100, 12), note(0, 65, 80, 24)), 480));
  insert_item(want, 8, song_track(1, 7, list(note(0, 40, 100, 48)), 480));
  // Channel 10 and the header's Drums: GM 36, 42, 82 and 30 as dump notes
  // 36, 47 (HHC), 72 (Shkr) and 30; GM 41 reaches no dump note.
  insert_item(want, 9,
              song_track(1, 8,
                         list(note(0, 36, 100, 6), note(0, 47, 100, 6), note(24, 72, 100, 6),
                              note(24, 30, 100, 6)),
                         480));
  EXPECT_DOC(got.doc, want);
  // Lost: "Hello", the system exclusive, the pressure, the note without an
  // off and the off without a note; GM 41.
  expect_counts(got.result.counts, 5, 0, 1, 0, 0);
  ASSERT_EQ(got.result.skipped.size(), 2u);
  EXPECT_EQ(got.result.skipped[0].number, 5);
  EXPECT_EQ(got.result.skipped[0].name, "TRK 1 again");
  EXPECT_EQ(got.result.skipped[1].number, 6);
  EXPECT_EQ(got.result.skipped[1].name, "Lyrics");
}

// Format 0 at 96 ticks a quarter: the one MTrk split by channel, its
// conductor's events taken from it, its other meta events counted.
TEST(MidiImport, FormatZeroSplitByChannel) {
  const std::string track = Trk()
                                .name("My Song")
                                .tempo(0, 500000)
                                .signature(0, 4, 2)
                                .marker(0, "G 7")
                                .text(0, "@CH 1")
                                .control(0, 1, 7, 80)
                                .on(0, 1, 60)
                                .on(48, 10, 36, 90)
                                .off0(72, 10, 36)
                                .off(96, 1, 60)
                                .end(192);
  const Imported got = import(smf_file(0, 96, {track}), "x-song02.mid");

  ordered_json want = base();
  want["songs"][1]["tempo"] = 120;
  want["songs"][1]["volume"][0] = 80;
  // Song 2 had no chord: they go to TRK 1, before the other events of their tick.
  want["sequence"][7]["events"] = list(note(12, 36, 90, 6));
  want["sequence"][7]["end"] = 48;
  insert_item(want, 8, song_track(2, 1, list(chord(0, 7, 4), note(0, 60, 100, 24)), 48));
  EXPECT_DOC(got.doc, want);
  expect_counts(got.result.counts, 1, 0, 0, 0, 0);  // "@CH 1": on no channel
  EXPECT_TRUE(got.result.skipped.empty());
}

// 960 ticks a quarter, rounded halves up to 24 a beat; running status and
// note ons of velocity 0 as offs; a pattern's beat and bars from the file;
// chord markers after track labels.
TEST(MidiImport, PatternAtDivision960WithRunningStatus) {
  const std::string conductor = Trk()
                                    .name("PATTERN1")
                                    .signature(0, 3, 2)
                                    .marker(0, "BS E Major")
                                    .marker(480, "C1 D Minor7")
                                    .marker(480, "UNKNOWN A Minor")
                                    .tempo(960, 400000)
                                    .end(5760);
  const std::string c1 = Trk()
                             .name("C1 Hi Str Ens")
                             .program(0, 5, 48)
                             .on(20, 5, 60)
                             .on(20, 5, 64)
                             .off0(500, 5, 60)
                             .off0(980, 5, 64)
                             .end(5760);
  // The second note on and both offs share the first's status byte.
  EXPECT_NE(
      c1.find(std::string("\x14\x94\x3C\x64\x00\x40\x64\x83\x60\x3C\x00\x83\x60\x40\x00", 15)),
      std::string::npos);
  const Imported got = import(smf_file(1, 960, {conductor, c1}), "x-pattern01.mid");

  ordered_json want = base();
  ordered_json& p = want["sequence"][0];
  p["beat"] = {3, 4};
  p["bars"] = 2;       // 5760 file ticks are 144 device ticks, two measures of 72
  p["voices"][0] = 6;  // GM 48: Hi Str Ens
  // 20 -> 0.5 -> 1, 500 -> 12.5 -> 13, 980 -> 24.5 -> 25.
  p["tracks"][0]["events"] = list(note(1, 60, 100, 12), note(1, 64, 100, 24), chord(12, 2, 6));
  p["tracks"][0]["end"] = 144;
  EXPECT_DOC(got.doc, want);
  // The BS chord (no BS in the file) and the UNKNOWN one; the later tempo.
  expect_counts(got.result.counts, 2, 0, 0, 0, 1);
}

// A drum track on channel 10 and a melodic track that plays a note on 10,
// in the second pattern 01 of the dump.
TEST(MidiImport, DrumsOnChannelTenInAPattern) {
  const std::string drums = Trk()
                                .on(0, 10, 35)
                                .off(6, 10, 35)
                                .on(6, 10, 44)
                                .off(12, 10, 44)
                                .on(12, 10, 41)
                                .off(18, 10, 41)
                                .on(18, 10, 60)
                                .off(24, 10, 60)
                                .on(24, 10, 27)
                                .off(30, 10, 27)
                                .end(96);
  const std::string melodic = Trk()
                                  .on(0, 6, 50)
                                  .off(12, 6, 50)
                                  .on(24, 10, 38)
                                  .off(30, 10, 38)
                                  .program(48, 6, 33)
                                  .on(72, 6, 40)
                                  .off(84, 6, 40)
                                  .end(96);
  const Imported got =
      import(smf_file(1, 24, {Trk().end(96), drums, melodic}), "x-pattern01-2.MID");

  ordered_json want = base();
  ordered_json& p = want["sequence"][3];
  p["bars"] = 1;
  ordered_json& tracks = p["tracks"];
  // GM 35 and 44 as BD2 (37) and HH2 (71); 27 lies outside 36 to 72 and
  // keeps its number; 41 and 60 reach no dump note.
  tracks.insert(tracks.begin(), pattern_track("C2", 1,
                                              list(note(0, 50, 100, 12), one(24, "program", 30),
                                                   note(24, 38, 100, 6), one(48, "program", 13),
                                                   note(72, 40, 100, 12)),
                                              96));
  tracks.push_back(pattern_track(
      "RT", 3, list(note(0, 37, 100, 6), note(6, 71, 100, 6), note(24, 27, 100, 6)), 96));
  EXPECT_DOC(got.doc, want);
  expect_counts(got.result.counts, 0, 0, 2, 0, 0);
}

// The beat/measure map of song 1 (4/4 to measure 8, 3/4 after) after files of
// 24 ticks a quarter, so that file ticks are device ticks.
TEST(MidiImport, SignaturesIntoTheMeasureMap) {
  struct Sig {
    int64_t at;
    int numerator, log2_denominator;
  };
  struct Case {
    const char* what;
    std::vector<Sig> signatures;
    int64_t end;
    std::vector<std::tuple<int, int, const char*>> runs;
    int counted;
  } cases[] = {
      {"none: three measures of 4/4", {}, 200, {{1, 8, "4/4"}, {9, 299, "3/4"}}, 0},
      {"3/4 at 0: bar lines at 0, 72, 144",
       {{0, 3, 2}},
       150,
       {{1, 3, "3/4"}, {4, 8, "4/4"}, {9, 299, "3/4"}},
       0},
      {"5/8 inside measure 1 takes effect at its end",
       {{0, 4, 2}, {5, 5, 3}},
       200,
       {{1, 1, "4/4"}, {2, 3, "5/8"}, {4, 8, "4/4"}, {9, 299, "3/4"}},
       0},
      {"7/32 cannot be held: its measure is 4/4",
       {{0, 7, 5}, {96, 2, 1}},
       300,
       {{1, 1, "4/4"}, {2, 4, "2/2"}, {5, 8, "4/4"}, {9, 299, "3/4"}},
       1},
      {"17/4 and 16/2 cannot be held, 16/16 can",
       {{0, 17, 2}, {96, 16, 1}, {192, 16, 4}},
       250,
       {{1, 2, "4/4"}, {3, 3, "16/16"}, {4, 8, "4/4"}, {9, 299, "3/4"}},
       2},
      {"of two at one tick the second",
       {{0, 2, 2}, {0, 6, 3}},
       1,
       {{1, 1, "6/8"}, {2, 8, "4/4"}, {9, 299, "3/4"}},
       0},
      {"one that another replaces before a bar line is lost",
       {{10, 3, 2}, {50, 2, 2}},
       100,
       {{1, 1, "4/4"}, {2, 2, "2/4"}, {3, 8, "4/4"}, {9, 299, "3/4"}},
       1},
      {"the map ends at 299: a signature after it is lost",
       {{0, 1, 4}, {1800, 4, 2}},
       100000,
       {{1, 299, "1/16"}},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Trk conductor;
    for (const Sig& s : c.signatures) conductor.signature(s.at, s.numerator, s.log2_denominator);
    const Imported got = import(smf_file(1, 24, {conductor.end(c.end)}), "x-song01.mid");
    ordered_json want = base();
    ordered_json& runs = want["songs"][0]["measures"];
    runs = ordered_json::array();
    for (const auto& [from, to, beat] : c.runs) {
      runs.push_back({{"from", from}, {"to", to}, {"beat", beat}});
    }
    EXPECT_DOC(got.doc, want);
    expect_counts(got.result.counts, 0, 0, 0, 0, c.counted);
  }
}

// Gates beyond 2047 ticks, programs without a voice and the nearest voice in
// a program's family; the first of song 1's two track 3 items is replaced.
TEST(MidiImport, LongNotesAndProgramsWithoutAVoice) {
  const std::string trk3 = Trk()
                               .name("TRK 3")
                               .program(0, 3, 120)  // family 120-127: no voice, not the start
                               .on(0, 3, 60)
                               .on(0, 3, 62)
                               .program(10, 3, 40)  // family 40-47: none
                               .program(20, 3, 3)   // 1, 4, 5, 7 in 0-7: 4 is nearest
                               .program(30, 3, 6)   // 5 and 7 as near: the lower
                               .program(40, 3, 125)
                               .off(2047, 3, 62)
                               .off(2100, 3, 60)
                               .end(2100);
  const Imported got = import(smf_file(1, 24, {Trk().end(0), trk3}), "x-song01.mid");

  ordered_json want = base();
  want["sequence"][5]["events"] = list(note(0, 60, 100, 2047), note(0, 62, 100, 2047),
                                       one(20, "program", 2), one(30, "program", 1));
  want["sequence"][5]["end"] = 2100;
  // No signature: 4/4 in every measure that begins before 2100 (bar 22 at 2016).
  want["songs"][0]["measures"] = {{{"from", 1}, {"to", 22}, {"beat", "4/4"}},
                                  {{"from", 23}, {"to", 299}, {"beat", "3/4"}}};
  EXPECT_DOC(got.doc, want);
  expect_counts(got.result.counts, 0, 1, 0, 3, 0);
}

// A pattern the dump does not hold: a new item after the last pattern item,
// its name from the conductor's, its other fields from the file or the
// defaults, its tracks in the order C1, C2, BS, RT.
TEST(MidiImport, NewPatternAfterTheLastPattern) {
  const std::string conductor =
      Trk().name("Groove\x01Long name").signature(0, 6, 3).tempo(0, 400000).end(150);
  const std::string rt = Trk().name("RT Drums").on(0, 10, 36).off(6, 10, 36).end(150);
  const std::string c1 = Trk().program(0, 5, 48).on(0, 5, 60).off(12, 5, 60).end(150);
  const Imported got = import(smf_file(1, 24, {conductor, rt, c1}), "x-pattern09.mid");

  ordered_json want = base();
  const ordered_json item = {
      {"pattern", 9},
      {"beat", {6, 8}},
      {"bars", 3},  // 150 ticks in measures of 72
      {"name", "Groove L"},
      {"voices", {6, 31, 31, 31}},
      {"unknown", "00 00 00 00 00 00"},
      {"tempo", 150},
      {"tracks", list(pattern_track("C1", 0, list(note(0, 60, 100, 12)), 150),
                      pattern_track("RT", 3, list(note(0, 36, 100, 6)), 150))}};
  insert_item(want, 4, item);
  EXPECT_DOC(got.doc, want);
  expect_counts(got.result.counts, 0, 0, 0, 0, 0);
}

TEST(MidiImport, NewPatternFirstInASequenceWithoutPatterns) {
  ordered_json doc = base();
  doc["sequence"] = list(song_track(1, 1, ordered_json::array(), 0));
  const Imported got = import(smf_file(1, 24, {Trk().end(0)}), "x-pattern00.mid", doc);
  ordered_json want = doc;
  insert_item(want, 0,
              {{"pattern", 0},
               {"beat", {4, 4}},
               {"bars", 1},
               {"name", "        "},
               {"voices", {31, 31, 31, 31}},
               {"unknown", "00 00 00 00 00 00"},
               {"tempo", 120},
               {"tracks", ordered_json::array()}});
  EXPECT_DOC(got.doc, want);
}

// Song 9 has no header in any dump: what would go there is counted; its
// tracks go to the end of the sequence. Tracks 9 to 16 have no header
// voice: a program at 0 stays an event, drums start with a program 30.
TEST(MidiImport, SongWithoutAHeader) {
  const std::string conductor = Trk().tempo(0, 500000).signature(0, 3, 2).end(96);
  const std::string trk1 = Trk()
                               .name("TRK 1")
                               .program(0, 1, 5)
                               .control(0, 1, 7, 100)
                               .control(0, 1, 10, 0)
                               .on(0, 1, 60)
                               .off(12, 1, 60)
                               .end(96);
  const std::string track9 = Trk().name("TRACK 9").on(0, 10, 42).off(6, 10, 42).end(96);
  const std::string track10 =
      Trk().name("TRACK 10 Organ").program(0, 9, 5).on(0, 9, 64).off(6, 9, 64).end(96);
  const Imported got = import(smf_file(1, 24, {conductor, trk1, track9, track10}), "x-song09.mid");

  ordered_json want = base();
  want["sequence"].push_back(song_track(9, 1, list(note(0, 60, 100, 12)), 96));
  want["sequence"].push_back(
      song_track(9, 9, list(one(0, "program", 30), note(0, 47, 100, 6)), 96));
  want["sequence"].push_back(
      song_track(9, 10, list(one(0, "program", 1), note(0, 64, 100, 6)), 96));
  EXPECT_DOC(got.doc, want);
  // Volume and pan; the start voice; tempo and signature.
  expect_counts(got.result.counts, 2, 0, 0, 1, 2);
}

TEST(MidiImport, Refusals) {
  const std::string file = smf_file(1, 24, {Trk().end(0)});
  ordered_json findings = base();
  findings["findings"] = {"BLOCK 1 CHECK SUM ERROR ( 1A, expected 1D )"};
  EXPECT_EQ(import_error(file, "x-song01.mid", findings),
            "\nERROR : the dump has check findings (vek DUMP c shows them); mend it first\n");
  EXPECT_EQ(import_error(file, "x-pattern07.mid"),
            "\nERROR : x-pattern07.mid names pattern 07, whose tracks the listing does not "
            "recognise\n");
  // Pattern 01 is there twice, 07 once: a third 01 and a second 07 are no target.
  for (const char* name : {"x-pattern01-3.mid", "x-pattern07-2.mid", "x-pattern09-2.mid"}) {
    EXPECT_EQ(import_error(file, name), vek::midi_import::no_target_message(name));
  }
  EXPECT_EQ(vek::midi_import::no_target_message("a.mid"),
            "\nERROR : a.mid does not say which song or pattern it is (a name ending in "
            "-song03.mid or -pattern05.mid)\n");
}

TEST(MidiImport, TargetsFromFileNames) {
  using K = Target::Kind;
  struct Case {
    const char* name;
    bool some;
    K kind = K::kSong;
    int number = 0, occurrence = 0;
  } cases[] = {
      {"example-song01.mid", true, K::kSong, 1, 0},
      {"dir/x-y-song16.MID", true, K::kSong, 16, 0},
      {"x-pattern05.mid", true, K::kPattern, 5, 0},
      {"x-pattern00.Mid", true, K::kPattern, 0, 0},
      {"x-pattern123.mid", true, K::kPattern, 123, 0},
      {"x-pattern05-2.mid", true, K::kPattern, 5, 2},
      {"x-pattern05-12.mid", true, K::kPattern, 5, 12},
      {"x-song1.mid", false},    // two digits at least, as %02d writes
      {"x-song003.mid", false},  // not as %02d writes 3
      {"x-song00.mid", false},   // songs 1 to 16
      {"x-song17.mid", false},
      {"x-pattern05-1.mid", false},  // K is 2 or more
      {"x-pattern05-02.mid", false},
      {"x-pattern256.mid", false},
      {"x-song01.midi", false},
      {"song01.mid", false},      // no "-" before the kind
      {"x-song01-2.mid", false},  // songs have no K
      {"x-pattern05-2-3.mid", false},
      {"x.mid", false},
      {"mid", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Target> t = target_from_name(c.name);
    ASSERT_EQ(t.has_value(), c.some);
    if (!c.some) continue;
    EXPECT_EQ(t->kind, c.kind);
    EXPECT_EQ(t->number, c.number);
    EXPECT_EQ(t->occurrence, c.occurrence);
  }
}

// Every fault of a file gives its message; nothing of the file is read past
// its end (the sanitizer builds and the fuzz target watch that).
TEST(MidiImport, DamagedAndUnreadFiles) {
  const std::string header = smf_file(1, 24, {});
  auto with_track = [](const std::string& data, int counted = 1) {
    std::string f;
    vek::smf::put_header(f, 1, static_cast<uint16_t>(counted), 24);
    vek::smf::put_track_header(f, data.size());
    return f + data;
  };
  struct Case {
    std::string file;
    const char* reason;
  } damaged[] = {
      {"RIFF\x10\x00\x00\x00RMIDdata", "no MThd chunk at its start"},
      {std::string("MThd\0\0\0\5\0\1\0\0\0", 13), "an MThd chunk of 5 bytes, fewer than 6"},
      {std::string("MThd\0\0\0\6\0\1", 10), "cut short in its MThd chunk"},
      {header + "MTrk\0", "cut short in the chunk header at byte 14"},
      {header + std::string("MTrk\0\0\0\x0A\0\xFF\x2F\0", 12), "cut short in the chunk at byte 14"},
      {with_track(std::string("\0\x90\x3C", 3)),
       "track 1: an event cut short by the end of its chunk at byte 25"},
      {with_track(std::string("\0\x3C\x40", 3)),
       "track 1: a data byte without a status byte before it at byte 23"},
      {with_track(std::string("\0\x90\x3C\x90", 4)),
       "track 1: a status byte where a data byte belongs at byte 25"},
      {with_track("\xFF\xFF\xFF\xFF\x7F"),
       "track 1: a variable-length number longer than four bytes at byte 22"},
      {with_track(std::string("\0\xF4", 2)),
       "track 1: the status byte F4, which no event can have at byte 23"},
      {with_track(std::string("\0\xFF\x03\x10\x41", 5)),
       "track 1: an event cut short by the end of its chunk at byte 26"},
      {with_track(std::string("\0\xF0\x05\x43", 4)),
       "track 1: an event cut short by the end of its chunk at byte 25"},
      {with_track(std::string("\0\xFF\x2F\0", 4), 2),
       "cut short: its header counts 2 MTrk chunks, it holds 1"},
      {std::string("MThd\0\0\0\6\0\1\0\0\0\0", 14), "a division of 0 ticks per quarter note"},
      {"", "no MThd chunk at its start"},
  };
  for (const Case& c : damaged) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(
        import_error(c.file, "x-song01.mid"),
        std::string("\nERROR : x-song01.mid is not a Standard MIDI File (") + c.reason + ")\n");
  }
  std::string format0_two = smf_file(0, 24, {Trk().end(0), Trk().end(0)});
  Case unread[] = {
      {smf_file(2, 24, {Trk().end(0)}), "format 2"},
      {std::string("MThd\0\0\0\6\0\1\0\0\xE7\x28", 14), "time in SMPTE frames"},
      {format0_two, "format 0 with 2 MTrk chunks"},
  };
  for (const Case& c : unread) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(import_error(c.file, "x-song01.mid"),
              std::string("\nERROR : x-song01.mid is a MIDI file this import does not read (") +
                  c.reason + ")\n");
  }
}

// What a reader must take: a longer MThd, chunks of other kinds, bytes after
// the end of track, a track without one, running status after a meta event.
TEST(MidiImport, TolerantReading) {
  std::string f("MThd\0\0\0\x08\0\1\0\2\0\x18\0\0", 16);  // two bytes more than six
  f += std::string("XFIH\0\0\0\3abc", 11);
  vek::smf::put_track_header(f, 4);
  f += std::string("\0\xFF\x2F\0", 4);
  // TRK 1: a note on, a name, the off by running status, then no FF 2F.
  const std::string trk = std::string("\0\x90\x3C\x64\0\xFF\x03\x05TRK 1\x0C\x3C\x00", 16);
  vek::smf::put_track_header(f, trk.size());
  f += trk;
  std::string trailing =
      Trk().name("TRK 3").on(0, 3, 62).off(6, 3, 62).end(6) + std::string("\x00\x90", 2);
  f[11] = 3;
  vek::smf::put_track_header(f, trailing.size());
  f += trailing;
  const Imported got = import(f, "x-song01.mid");
  ordered_json want = base();
  want["sequence"][4]["events"] = list(note(0, 60, 100, 12));
  want["sequence"][4]["end"] = 12;
  want["sequence"][5]["events"] = list(note(0, 62, 100, 6));
  want["sequence"][5]["end"] = 12;
  EXPECT_DOC(got.doc, want);
  expect_counts(got.result.counts, 0, 0, 0, 0, 0);
}

TEST(MidiImport, ReportLines) {
  Result r;
  EXPECT_EQ(vek::midi_import::report(r), "");
  r.skipped = {{5, "TRK 1 again"}, {1, "channel 3"}, {7, std::string("a\x1B[2Jb\xC3\xA9", 8)}};
  r.counts.programs = 2;
  // On a terminal the name's control and non-ASCII bytes show as "?"; elsewhere as they are.
  EXPECT_EQ(vek::midi_import::report(r, true),
            "\nSKIPPED TRACK 5 ( TRK 1 again )\n"
            "\nSKIPPED TRACK 1 ( channel 3 )\n"
            "\nSKIPPED TRACK 7 ( a?[2Jb?? )\n"
            "\nNOT IMPORTED : 0 events, 0 notes cut to the longest gate, 0 drum notes, 2 "
            "programs, 0 tempos or signatures\n");
  EXPECT_EQ(vek::midi_import::report(r),
            "\nSKIPPED TRACK 5 ( TRK 1 again )\n"
            "\nSKIPPED TRACK 1 ( channel 3 )\n"
            "\nSKIPPED TRACK 7 ( a\x1B[2Jb\xC3\xA9 )\n"
            "\nNOT IMPORTED : 0 events, 0 notes cut to the longest gate, 0 drum notes, 2 "
            "programs, 0 tempos or signatures\n");
}

// The export's own files of a small dump read back into that dump's document
// (written here as j writes it): what comes back is the dump's music but for
// the losses of the round trip, each worked out from the two tables.
TEST(MidiImport, TheExportsFilesComeBack) {
  vekfix::EventStream s;
  s.pattern(vekfix::PatternHeader())
      .track(0)
      .raw({0xCA, 60, 100})    // gate 10
      .raw({0x8C})             // delta 12
      .raw({0xFB, 64, 127})    // control
      .raw({0xFE, 69})         // tilde +5
      .raw({0xF9, 3})          // P03
      .raw({0x8C})             // delta 12
      .raw({0xFC, 9})          // ElecGuiter
      .raw({0xD0, 20, 64, 0})  // velocity 0, gate 20 in the long form
      .raw({0x98})             // delta 24
      .track_end()
      .track(3)
      .raw({0xFA, 0, 8})  // C Major7
      .raw({0xC6, 36, 90})
      .raw({0x86})
      .raw({0xC6, 60, 91})  // BD3: General MIDI 36 as BD1
      .raw({0x86})
      .raw({0xC6, 47, 92})  // HHC: 42
      .raw({0xC6, 52, 93})  // General MIDI 52, which no dump note gives
      .raw({0xC6, 82, 94})  // 82, which Shkr gives
      .raw({0x8C})
      .track_end()
      .pattern_end()
      .song_track(0, 0)
      .raw({0xC5, 62, 70})
      .raw({0x9E})  // delta 30
      .raw({0xFB, 7, 90})
      .raw({0xFA, 2, 0})  // D Major
      .track_end();
  const vekfix::Bytes dump = vekfix::DumpBuilder().song_headers_and_setup().sequence(s).build();
  vek::MemoryFileStore files;
  const vekfix::RunResult r = vekfix::run_midi(dump, files);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(files.files.size(), 2u);

  const ordered_json doc = ordered_json::parse(R"({
    "songs": [
      {
        "tempo": 120,
        "voices": [0, 1, 2, 3, 4, 5, 13, 30],
        "bend": [64, 64, 64, 64, 64, 64, 64],
        "volume": [100, 100, 100, 100, 90, 90, 110, 127],
        "pan": [1, 0, 2, 1, 1, 1, 1, 1],
        "measures": [{"from": 1, "to": 299, "beat": "4/4"}]
      }
    ],
    "sequence": [
      {
        "pattern": 1, "beat": [4, 4], "bars": 2, "name": "PATTERN1", "voices": [5, 9, 13, 30],
        "unknown": "11 22 33 44 55 66", "tempo": 120,
        "tracks": [
          {"track": "C1", "code": 0, "events": [
            {"at": 0, "note": 60, "velocity": 100, "gate": 10},
            {"at": 0, "delta": 12},
            {"at": 12, "control": 64, "value": 127},
            {"at": 12, "tilde": 5},
            {"at": 12, "p": 3},
            {"at": 12, "delta": 12},
            {"at": 24, "program": 9},
            {"at": 24, "note": 64, "velocity": 0, "gate": 20, "bytes": "D0 14 40 00"},
            {"at": 24, "delta": 24}
          ], "end": 48},
          {"track": "RT", "code": 0, "events": [
            {"at": 0, "chord": [0, 8]},
            {"at": 0, "note": 36, "velocity": 90, "gate": 6},
            {"at": 0, "delta": 6},
            {"at": 6, "note": 60, "velocity": 91, "gate": 6},
            {"at": 6, "delta": 6},
            {"at": 12, "note": 47, "velocity": 92, "gate": 6},
            {"at": 12, "note": 52, "velocity": 93, "gate": 6},
            {"at": 12, "note": 82, "velocity": 94, "gate": 6},
            {"at": 12, "delta": 12}
          ], "end": 24}
        ]
      },
      {"song": 1, "track": 1, "events": [
        {"at": 0, "note": 62, "velocity": 70, "gate": 5},
        {"at": 0, "delta": 30},
        {"at": 30, "control": 7, "value": 90},
        {"at": 30, "chord": [2, 0]}
      ], "end": 30}
    ]
  })");

  // The pattern: deltas and the long form's bytes gone, velocity 0 as 1,
  // BD3 as BD1, 52 lost, 82 as Shkr (72); the tracks end at the file's
  // length, the pattern's two bars.
  ordered_json want = doc;
  ordered_json& tracks = want["sequence"][0]["tracks"];
  tracks[0]["events"] = list(note(0, 60, 100, 10), control(12, 64, 127), one(12, "tilde", 5),
                             one(12, "p", 3), one(24, "program", 9), note(24, 64, 1, 20));
  tracks[0]["end"] = 192;
  tracks[1]["events"] = list(chord(0, 0, 8), note(0, 36, 90, 6), note(6, 36, 91, 6),
                             note(12, 47, 92, 6), note(12, 72, 94, 6));
  tracks[1]["end"] = 192;
  Imported got = import(files.files[1].second, files.files[1].first.c_str(), doc);
  EXPECT_EQ(files.files[1].first, "t-pattern01.mid");
  EXPECT_DOC(got.doc, want);
  // The round trip's own check, which the tests on whole dumps use, agrees.
  EXPECT_EQ(vekfix::round_trip_losses(doc, got.doc, {Target::Kind::kPattern, 1, 0}),
            std::vector<std::string>());
  expect_counts(got.result.counts, 0, 0, 1, 0, 0);

  // The song: its chord before the control of its tick; the end at the bar
  // line after the last event.
  want = doc;
  want["sequence"][1]["events"] = list(note(0, 62, 70, 5), chord(30, 2, 0), control(30, 7, 90));
  want["sequence"][1]["end"] = 96;
  got = import(files.files[0].second, files.files[0].first.c_str(), doc);
  EXPECT_EQ(files.files[0].first, "t-song01.mid");
  EXPECT_DOC(got.doc, want);
  EXPECT_EQ(vekfix::round_trip_losses(doc, got.doc, {Target::Kind::kSong, 1, 0}),
            std::vector<std::string>());
  // And it sees a loss beyond those of the round trip: a note moved.
  got.doc["sequence"][1]["events"][0]["at"] = 1;
  EXPECT_EQ(vekfix::round_trip_losses(doc, got.doc, {Target::Kind::kSong, 1, 0}).size(), 1u);
  expect_counts(got.result.counts, 0, 0, 0, 0, 0);
  EXPECT_TRUE(got.result.skipped.empty());
}
