// The page's track edits on small hand-made documents: which notes move and
// by how much, which tracks are refused and with what sentence, and that
// nothing else in the document changes.
#include "doc_edit.h"

#include <gtest/gtest.h>

#include <climits>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;
using vek::TrackEdit;

// Song 1 has voice 30 on RHYTHM only; song 2 on TRK 3 as well. There is no
// header for song 3. The pattern's BS track holds every kind of event that
// a track can hold besides notes, and a note in a long form for a short
// gate (so with "bytes").
const char* const kDocument = R"({
  "vek_dump": 1,
  "kind": "all",
  "device": 0,
  "format": 126,
  "songs": [
    {"tempo": 120, "voices": [0, 1, 2, 3, 4, 5, 6, 30], "bend": [0, 0, 0, 0, 0, 0, 0],
     "volume": [100, 100, 100, 100, 100, 100, 100, 100], "pan": [4, 4, 4, 4, 4, 4, 4, 4],
     "measures": [{"from": 1, "to": 299, "beat": "4/4"}]},
    {"tempo": 100, "voices": [0, 1, 30, 3, 4, 5, 6, 30], "bend": [0, 0, 0, 0, 0, 0, 0],
     "volume": [100, 100, 100, 100, 100, 100, 100, 100], "pan": [4, 4, 4, 4, 4, 4, 4, 4],
     "measures": [{"from": 1, "to": 299, "beat": "4/4"}]}
  ],
  "sequence": [
    {"pattern": 3, "beat": [4, 4], "bars": 1, "name": "BASSLINE", "voices": [1, 2, 13, 30],
     "unknown": "00 00 00 00 00 00", "tempo": 120, "tracks": [
      {"track": "C1", "code": 0, "events": [
        {"at": 0, "note": 60, "velocity": 64, "gate": 5}], "end": 96},
      {"f8": 2},
      {"track": "BS", "code": 2, "events": [
        {"at": 0, "program": 13},
        {"at": 0, "channel": 3},
        {"at": 0, "note": 40, "velocity": 100, "gate": 10},
        {"at": 0, "delta": 24},
        {"at": 24, "chord": [0, 3]},
        {"at": 24, "note": 47, "velocity": 3, "gate": 5, "bytes": "D0 05 2F 03"},
        {"at": 24, "control": 7, "value": 100},
        {"at": 24, "tilde": -3},
        {"at": 24, "velo_off": 300},
        {"at": 24, "offset": 2},
        {"at": 24, "p": 5},
        {"at": 24, "f8": 1},
        {"at": 24, "note": 45, "velocity": 0, "gate": 2},
        {"at": 24, "note": 38, "velocity": 127, "gate": 2000}], "end": 96},
      {"track": "RT", "code": 3, "events": [
        {"at": 0, "note": 36, "velocity": 90, "gate": 2}], "end": 96}]},
    {"song": 1, "track": 2, "events": [
      {"at": 0, "note": 125, "velocity": 50, "gate": 5},
      {"at": 0, "note": 2, "velocity": 51, "gate": 5},
      {"at": 0, "note": 64, "velocity": 1, "gate": 5}], "end": 24},
    {"song": 2, "track": 3, "events": [
      {"at": 0, "note": 60, "velocity": 64, "gate": 5}], "end": 24},
    {"song": 3, "track": 3, "events": [
      {"at": 0, "note": 60, "velocity": 64, "gate": 5}], "end": 24},
    {"song": 2, "track": 11, "events": [
      {"at": 0, "note": 60, "velocity": 64, "gate": 5}], "end": 24},
    {"song": 1, "track": 4, "events": [
      {"at": 0, "note": 60, "velocity": 64, "gate": 5},
      {"at": 0, "program": 30}], "end": 24},
    {"raw": [{"note": 60, "velocity": 64, "gate": 5}]},
    {"f8": 3},
    {"song": 1, "track": 5, "events": [
      {"at": 0, "note": 60, "velocity": 200, "gate": 5},
      {"at": 0, "note": 60.5, "velocity": 64, "gate": 5}], "end": 24},
    {"song": 2, "track": 8, "events": [], "end": 0}
  ],
  "padding": 0,
  "nibbles": "raw"
})";

Json document() {
  return Json::parse(kDocument);
}

struct Edited {
  std::string refusal;
  std::string description;
  Json document;
};

Edited edit(const char* pointer, TrackEdit kind, int amount) {
  Edited e;
  e.document = document();
  e.refusal = vek::edit_track(e.document, pointer, kind, amount, e.description);
  return e;
}

/// The document with the values at the pointers set.
Json with(const std::vector<std::pair<const char*, int>>& changes) {
  Json d = document();
  for (const auto& [pointer, value] : changes) d[Json::json_pointer(pointer)] = value;
  return d;
}

}  // namespace

TEST(DocEdit, TransposeMovesEveryNoteOfTheTrackAndNothingElse) {
  struct Case {
    const char* pointer;
    int semitones;
    const char* description;
    std::vector<std::pair<const char*, int>> notes;
  } cases[] = {
      {"/sequence/0/tracks/2",
       2,
       "Pattern 03 BS: transposed +2",
       {{"/sequence/0/tracks/2/events/2/note", 42},
        {"/sequence/0/tracks/2/events/5/note", 49},
        {"/sequence/0/tracks/2/events/12/note", 47},
        {"/sequence/0/tracks/2/events/13/note", 40}}},
      {"/sequence/0/tracks/2",
       -38,  // the lowest note, 38, reaches 0
       "Pattern 03 BS: transposed -38",
       {{"/sequence/0/tracks/2/events/2/note", 2},
        {"/sequence/0/tracks/2/events/5/note", 9},
        {"/sequence/0/tracks/2/events/12/note", 7},
        {"/sequence/0/tracks/2/events/13/note", 0}}},
      {"/sequence/0/tracks/0",
       67,
       "Pattern 03 C1: transposed +67",  // 60 reaches 127
       {{"/sequence/0/tracks/0/events/0/note", 127}}},
      {"/sequence/1",
       2,
       "Song 1 TRK 2: transposed +2",  // 125 reaches 127
       {{"/sequence/1/events/0/note", 127},
        {"/sequence/1/events/1/note", 4},
        {"/sequence/1/events/2/note", 66}}},
      {"/sequence/1",
       -2,
       "Song 1 TRK 2: transposed -2",  // 2 reaches 0
       {{"/sequence/1/events/0/note", 123},
        {"/sequence/1/events/1/note", 0},
        {"/sequence/1/events/2/note", 62}}},
      {"/sequence/1", 0, "Song 1 TRK 2: transposed +0", {}},
      // Song 3 has no header, so nothing says its TRK 3 plays drums; song
      // tracks 9 to 16 never have a header voice.
      {"/sequence/3", 12, "Song 3 TRK 3: transposed +12", {{"/sequence/3/events/0/note", 72}}},
      {"/sequence/4", -1, "Song 2 TRACK 11: transposed -1", {{"/sequence/4/events/0/note", 59}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pointer) + " " + std::to_string(c.semitones));
    const Edited e = edit(c.pointer, TrackEdit::kTranspose, c.semitones);
    EXPECT_EQ(e.refusal, "");
    EXPECT_EQ(e.description, c.description);
    EXPECT_EQ(e.document, with(c.notes));
  }
}

TEST(DocEdit, TransposeRefusalsSayWhyAndLeaveTheDocument) {
  const std::string drums = ": its notes are drum sounds, not pitches";
  struct Case {
    const char* pointer;
    int semitones;
    std::string refusal;
  } cases[] = {
      {"/sequence/0/tracks/3", 1, "RT is the rhythm track" + drums},
      {"/sequence/0/tracks/3", 0, "RT is the rhythm track" + drums},
      {"/sequence/2", 1, "the song header gives this track voice 30 (Drums)" + drums},
      // Song 2's RHYTHM: refused even with no note to move.
      {"/sequence/9", 1, "the song header gives this track voice 30 (Drums)" + drums},
      // The program comes after the note: the track holds it all the same.
      {"/sequence/5", 1, "the track has a program event 30 (Drums)" + drums},
      // The highest note is named going up, the lowest going down, not the
      // first that would leave the range.
      {"/sequence/1", 3, "note 125 + 3 would be past 127"},
      {"/sequence/1", -3, "note 2 - 3 would be below 0"},
      {"/sequence/0/tracks/2", 88, "note 47 + 88 would be past 127"},
      {"/sequence/0/tracks/2", -41, "note 38 - 41 would be below 0"},
      {"/sequence/1", INT_MAX, "note 125 + 2147483647 would be past 127"},
      {"/sequence/1", INT_MIN, "note 2 - 2147483648 would be below 0"},
      {"/sequence/8", 1, "/sequence/8/events/1/note: expected an integer from 0 to 127"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pointer) + " " + std::to_string(c.semitones));
    const Edited e = edit(c.pointer, TrackEdit::kTranspose, c.semitones);
    EXPECT_EQ(e.refusal, c.refusal);
    EXPECT_EQ(e.description, "");
    EXPECT_EQ(e.document, document());
  }
}

TEST(DocEdit, VelocityScalingRoundsHalvesUpAndStaysWithin1To127) {
  struct Case {
    int velocity;
    int percent;
    int scaled;
  } cases[] = {
      {3, 50, 2},       // 1.5
      {5, 50, 3},       // 2.5
      {45, 90, 41},     // 40.5
      {10, 33, 3},      // 3.3
      {10, 35, 4},      // 3.5
      {99, 101, 100},   // 99.99
      {64, 100, 64},    //
      {1, 10, 1},       // 0.1, then at least 1
      {127, 0, 1},      // 0, then at least 1
      {100, 150, 127},  // 150, then at most 127
      {127, INT_MAX, 127}, {0, 50, 0}, {0, 150, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.velocity) + " x " + std::to_string(c.percent) + " %");
    Json d = Json::parse(R"({"sequence": [{"song": 16, "track": 16, "events": [
      {"at": 0, "note": 60, "velocity": 0, "gate": 5}], "end": 24}]})");
    d["sequence"][0]["events"][0]["velocity"] = c.velocity;
    Json want = d;
    want["sequence"][0]["events"][0]["velocity"] = c.scaled;
    std::string description;
    EXPECT_EQ(vek::edit_track(d, "/sequence/0", TrackEdit::kVelocity, c.percent, description), "");
    EXPECT_EQ(d, want);
    EXPECT_EQ(description,
              "Song 16 TRACK 16: velocities scaled to " + std::to_string(c.percent) + " %");
  }
}

TEST(DocEdit, VelocityScalingTouchesOnlyTheVelocitiesOfTheTrack) {
  struct Case {
    const char* pointer;
    int percent;
    const char* description;
    std::vector<std::pair<const char*, int>> velocities;
  } cases[] = {
      {"/sequence/0/tracks/2",
       90,
       "Pattern 03 BS: velocities scaled to 90 %",
       {{"/sequence/0/tracks/2/events/2/velocity", 90},
        {"/sequence/0/tracks/2/events/5/velocity", 3},       // 2.7
        {"/sequence/0/tracks/2/events/13/velocity", 114}}},  // 114.3; the 0 stays
      // Drum tracks can be made louder or softer all the same.
      {"/sequence/0/tracks/3",
       50,
       "Pattern 03 RT: velocities scaled to 50 %",
       {{"/sequence/0/tracks/3/events/0/velocity", 45}}},
      {"/sequence/2",
       200,
       "Song 2 TRK 3: velocities scaled to 200 %",
       {{"/sequence/2/events/0/velocity", 127}}},
      {"/sequence/5",
       150,
       "Song 1 TRK 4: velocities scaled to 150 %",
       {{"/sequence/5/events/0/velocity", 96}}},
      {"/sequence/1",
       90,
       "Song 1 TRK 2: velocities scaled to 90 %",
       {{"/sequence/1/events/0/velocity", 45},
        {"/sequence/1/events/1/velocity", 46},  // 45.9
        {"/sequence/1/events/2/velocity", 1}}},
      {"/sequence/9", 50, "Song 2 RHYTHM: velocities scaled to 50 %", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pointer) + " " + std::to_string(c.percent) + " %");
    const Edited e = edit(c.pointer, TrackEdit::kVelocity, c.percent);
    EXPECT_EQ(e.refusal, "");
    EXPECT_EQ(e.description, c.description);
    EXPECT_EQ(e.document, with(c.velocities));
  }
}

TEST(DocEdit, VelocityRefusalsSayWhyAndLeaveTheDocument) {
  struct Case {
    const char* pointer;
    int percent;
    const char* refusal;
  } cases[] = {
      {"/sequence/1", -1, "velocities cannot be scaled by -1 %"},
      {"/sequence/1", INT_MIN, "velocities cannot be scaled by -2147483648 %"},
      {"/sequence/8", 50, "/sequence/8/events/0/velocity: expected an integer from 0 to 127"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pointer) + " " + std::to_string(c.percent));
    const Edited e = edit(c.pointer, TrackEdit::kVelocity, c.percent);
    EXPECT_EQ(e.refusal, c.refusal);
    EXPECT_EQ(e.description, "");
    EXPECT_EQ(e.document, document());
  }
}

TEST(DocEdit, APointerThatNamesNoTrackIsRefused) {
  const char* const pointers[] = {
      "",
      "/",
      "/sequence",
      "/sequence/",
      "/sequence/0",            // a pattern, not a song track
      "/sequence/0/tracks/1",   // an F8 run between tracks
      "/sequence/0/tracks/4",   // past the last track
      "/sequence/0/tracks/",    //
      "/sequence/0/tracks/01",  // not an index of RFC 6901
      "/sequence/00/tracks/0",  //
      "/sequence/0/tracks/0/",  //
      "/sequence/0/tracks/0/events",
      "/sequence/0/tracks/-1",
      "/sequence/1/tracks/0",  // a song track has no tracks
      "/sequence/1/events/0",
      "/sequence/6",   // a raw item
      "/sequence/7",   // an F8 run between items
      "/sequence/10",  // past the last item
      "/sequence/99999999999",
      "/songs/0",
      "/sequence/0/Tracks/0",
      "sequence/1",
  };
  for (const char* pointer : pointers) {
    for (const TrackEdit kind : {TrackEdit::kTranspose, TrackEdit::kVelocity}) {
      SCOPED_TRACE(pointer);
      const Edited e = edit(pointer, kind, 1);
      EXPECT_EQ(e.refusal, std::string("\"") + pointer + "\" names no track");
      EXPECT_EQ(e.description, "");
      EXPECT_EQ(e.document, document());
    }
  }
  // The pointer comes back in the sentence without its control bytes.
  EXPECT_EQ(edit("/sequence/\x1b[2J", TrackEdit::kTranspose, 1).refusal,
            "\"/sequence/?[2J\" names no track");
}

TEST(DocEdit, ATrackIsOnlyWhereTheDocumentHasOne) {
  // Shapes that a document as j writes it never has: the edit finds no
  // track in them rather than failing on them.
  const char* const documents[] = {
      R"([])",
      R"({})",
      R"({"sequence": {}})",
      R"({"sequence": [1]})",
      R"({"sequence": [{"song": 1, "track": 2}]})",
      R"({"sequence": [{"song": 1, "track": 2, "events": {}}]})",
      R"({"sequence": [{"song": 0, "track": 2, "events": []}]})",
      R"({"sequence": [{"song": 17, "track": 2, "events": []}]})",
      R"({"sequence": [{"song": 1, "track": 17, "events": []}]})",
      R"({"sequence": [{"song": "1", "track": 2, "events": []}]})",
      R"({"sequence": [{"pattern": 1, "tracks": [{"track": "C3", "events": []}]}]})",
      R"({"sequence": [{"pattern": 1, "tracks": [{"track": 1, "events": []}]}]})",
      R"({"sequence": [{"pattern": 1, "tracks": [{"track": "C1"}]}]})",
      R"({"sequence": [{"pattern": 1, "tracks": {"0": {"track": "C1", "events": []}}}]})",
      R"({"sequence": [{"pattern": -1, "tracks": [{"track": "C1", "events": []}]}]})",
      R"({"sequence": [{"tracks": [{"track": "C1", "events": []}]}]})",
  };
  for (const char* text : documents) {
    for (const char* pointer : {"/sequence/0", "/sequence/0/tracks/0"}) {
      SCOPED_TRACE(std::string(text) + " " + pointer);
      Json d = Json::parse(text);
      const Json before = d;
      std::string description;
      EXPECT_EQ(vek::edit_track(d, pointer, TrackEdit::kTranspose, 1, description),
                std::string("\"") + pointer + "\" names no track");
      EXPECT_EQ(d, before);
    }
  }
  // What the edit does not read may be anything; song headers without
  // voices, or of another shape, give no header voice.
  Json d = Json::parse(R"({"songs": [{"voices": 30}, 7], "sequence": [
    {"song": 1, "track": 1, "events": [7, {"at": 0, "note": 1, "velocity": 2, "gate": 3}]},
    {"song": 2, "track": 1, "events": [{"at": 0, "program": "30"}]}]})");
  std::string description;
  EXPECT_EQ(vek::edit_track(d, "/sequence/0", TrackEdit::kTranspose, 1, description), "");
  EXPECT_EQ(d["sequence"][0]["events"][1]["note"], 2);
  EXPECT_EQ(vek::edit_track(d, "/sequence/1", TrackEdit::kTranspose, 1, description), "");
}

TEST(DocEdit, ActionNames) {
  EXPECT_EQ(vek::track_edit_named("transpose"), TrackEdit::kTranspose);
  EXPECT_EQ(vek::track_edit_named("velocity"), TrackEdit::kVelocity);
  EXPECT_EQ(vek::track_edit_named("Transpose"), std::nullopt);
  EXPECT_EQ(vek::track_edit_named(""), std::nullopt);
}
