// The comparison of two documents: each pair is a known edit of a document
// written by hand in the layout, and the lines it must give are derived from
// the rules of the comparison (paths into A's document, "+" paths into B's,
// document order, "-" before "+" within a stretch).
#include "dump_compare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "capture.h"
#include "document_digest.h"
#include "io.h"

using namespace vekfix;

namespace {

// Two songs, the setup, a pattern with two tracks and F8 bytes between them,
// F8 bytes between items, two song tracks (one with every kind of event) and
// a raw item.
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
      "tempo": 100,
      "voices": [31, 31, 31, 31, 31, 31, 31, 31],
      "bend": [64, 64, 64, 64, 64, 64, 64],
      "volume": [100, 100, 100, 100, 90, 90, 110, 127],
      "pan": [1, 0, 2, 1, 1, 1, 1, 1],
      "measures": [
        {"from": 1, "to": 299, "beat": "4/4"}
      ]
    }
  ],
  "setup": {
    "click": 4660,
    "clock": 1,
    "song_rec_type": 2,
    "pattern_rec_type": 3,
    "midi_control": 4,
    "transpose": 5,
    "song_rec_channel": 6,
    "pattern_rec_channel": 7,
    "current_track": 8,
    "pattern_number": 9,
    "pattern_sequence": [0, 1, 2],
    "end_marker": 70
  },
  "sequence": [
    {
      "pattern": 1,
      "beat": [4, 4],
      "bars": 2,
      "name": "PATTERN1",
      "voices": [5, 9, 13, 30],
      "unknown": "11 22 33 44 55 66",
      "tempo": 110,
      "tracks": [
        {
          "track": "C1",
          "code": 0,
          "events": [
            {"at": 0, "note": 60, "velocity": 64, "gate": 5},
            {"at": 0, "delta": 12},
            {"at": 12, "note": 62, "velocity": 64, "gate": 5},
            {"at": 12, "delta": 12},
            {"at": 24, "note": 64, "velocity": 64, "gate": 5},
            {"at": 24, "delta": 24},
            {"at": 48, "chord": [0, 1]}
          ],
          "end": 48
        },
        {"f8": 3},
        {
          "track": "RT",
          "code": 0,
          "events": [
            {"at": 0, "note": 36, "velocity": 100, "gate": 2},
            {"at": 0, "delta": 24},
            {"at": 24, "note": 38, "velocity": 100, "gate": 2}
          ],
          "end": 96
        }
      ]
    },
    {"f8": 5},
    {
      "song": 1,
      "track": 1,
      "events": [
        {"at": 0, "channel": 0},
        {"at": 0, "program": 5},
        {"at": 0, "control": 7, "value": 100},
        {"at": 0, "note": 72, "velocity": 80, "gate": 5, "bytes": "D0 05 48 50"},
        {"at": 0, "delta": 48},
        {"at": 48, "tilde": -3},
        {"at": 48, "velo_off": 300},
        {"at": 48, "offset": 2},
        {"at": 48, "p": 1},
        {"at": 48, "f8": 2}
      ],
      "end": 96
    },
    {
      "song": 1,
      "track": 2,
      "events": [
        {"at": 0, "note": 67, "velocity": 90, "gate": 10}
      ],
      "end": 24
    },
    {
      "raw": [
        {"track_start": 5},
        {"note": 60, "velocity": 64, "gate": 3},
        {"delta": 3},
        {"track_end": true}
      ]
    }
  ],
  "padding": 27,
  "nibbles": "raw"
}
)";

// The pattern of kBase in the one-line form.
const char* const kPatternLine =
    R"({"pattern": 1, "beat": [4, 4], "bars": 2, "name": "PATTERN1", "voices": [5, 9, 13, 30], )"
    R"("unknown": "11 22 33 44 55 66", "tempo": 110, "tracks": [{"track": "C1", "code": 0, )"
    R"("events": [{"at": 0, "note": 60, "velocity": 64, "gate": 5}, {"at": 0, "delta": 12}, )"
    R"({"at": 12, "note": 62, "velocity": 64, "gate": 5}, {"at": 12, "delta": 12}, )"
    R"({"at": 24, "note": 64, "velocity": 64, "gate": 5}, {"at": 24, "delta": 24}, )"
    R"({"at": 48, "chord": [0, 1]}], "end": 48}, {"f8": 3}, {"track": "RT", "code": 0, )"
    R"("events": [{"at": 0, "note": 36, "velocity": 100, "gate": 2}, {"at": 0, "delta": 24}, )"
    R"({"at": 24, "note": 38, "velocity": 100, "gate": 2}], "end": 96}]})";

using Edit = std::pair<std::string, std::string>;

// The document with each text replaced; each must occur exactly once.
std::string edited(std::string doc, const std::vector<Edit>& edits) {
  for (const auto& [from, to] : edits) {
    const size_t at = doc.find(from);
    EXPECT_NE(at, std::string::npos) << "not in the document: " << from;
    if (at == std::string::npos) continue;
    EXPECT_EQ(doc.find(from, at + 1), std::string::npos) << "more than once: " << from;
    doc.replace(at, from.size(), to);
  }
  return doc;
}

struct Compared {
  std::string out;
  bool differs;
};

Compared compare(const std::string& a, const std::string& b) {
  vek::StringSink sink;
  bool differs;
  {
    vek::Writer w(&sink);
    differs = vek::compare_documents(a, b, w);
  }
  return {sink.text, differs};
}

struct Case {
  const char* name;
  std::vector<Edit> edits;
  std::string lines;
};

const Case kCases[] = {
    // Song values, lists of one length element by element.
    {"song tempo", {{"\"tempo\": 120", "\"tempo\": 100"}}, "/songs/0/tempo: 120 -> 100\n"},
    {"song voice",
     {{"[0, 1, 2, 3, 4, 5, 13, 30]", "[0, 1, 2, 3, 4, 5, 14, 30]"}},
     "/songs/0/voices/6: 13 -> 14\n"},
    {"two volumes of the second song",
     {{"\"voices\": [31, 31, 31, 31, 31, 31, 31, 31],\n"
       "      \"bend\": [64, 64, 64, 64, 64, 64, 64],\n"
       "      \"volume\": [100, 100, 100, 100, 90, 90, 110, 127]",
       "\"voices\": [31, 31, 31, 31, 31, 31, 31, 31],\n"
       "      \"bend\": [64, 64, 64, 64, 64, 64, 64],\n"
       "      \"volume\": [100, 101, 100, 100, 90, 90, 110, 120]"}},
     "/songs/1/volume/1: 100 -> 101\n/songs/1/volume/7: 127 -> 120\n"},
    // Measure runs as a sequence: the last run matches, the first pairs
    // with the first, the new one is a "+".
    {"a run of measures split",
     {{"        {\"from\": 1, \"to\": 8, \"beat\": \"4/4\"},\n",
       "        {\"from\": 1, \"to\": 4, \"beat\": \"4/4\"},\n"
       "        {\"from\": 5, \"to\": 8, \"beat\": \"2/4\"},\n"}},
     "/songs/0/measures/0/to: 8 -> 4\n"
     "+ /songs/0/measures/1 {\"from\": 5, \"to\": 8, \"beat\": \"2/4\"}\n"},
    {"a member on one side only",
     {{"{\"from\": 1, \"to\": 299, \"beat\": \"4/4\"}", "{\"from\": 1, \"to\": 299, \"byte\": 0}"}},
     "- /songs/1/measures/0/beat \"4/4\"\n+ /songs/1/measures/0/byte 0\n"},
    // Members in A's order, then B's extra names.
    {"members of B in another order",
     {{"      \"tempo\": 120,\n      \"voices\": [0, 1, 2, 3, 4, 5, 13, 30],\n",
       "      \"rest\": \"01 02\",\n      \"voices\": [0, 1, 2, 3, 4, 5, 13, 31],\n"
       "      \"tempo\": 121,\n"}},
     "/songs/0/tempo: 120 -> 121\n/songs/0/voices/7: 30 -> 31\n+ /songs/0/rest \"01 02\"\n"},
    // Setup values; the pattern sequence by element at one length, as a
    // sequence at another.
    {"setup click and end marker",
     {{"\"click\": 4660", "\"click\": 4661"}, {"\"end_marker\": 70", "\"end_marker\": null"}},
     "/setup/click: 4660 -> 4661\n/setup/end_marker: 70 -> null\n"},
    {"pattern sequence entry", {{"[0, 1, 2]", "[0, 5, 2]"}}, "/setup/pattern_sequence/1: 1 -> 5\n"},
    {"pattern sequence longer", {{"[0, 1, 2]", "[0, 1, 2, 7]"}}, "+ /setup/pattern_sequence/3 7\n"},
    {"pattern sequence shorter", {{"[0, 1, 2]", "[0, 2]"}}, "- /setup/pattern_sequence/1 1\n"},
    {"pattern sequence changed and longer",
     {{"[0, 1, 2]", "[0, 5, 2, 3]"}},
     "/setup/pattern_sequence/1: 1 -> 5\n+ /setup/pattern_sequence/3 3\n"},
    {"setup rest added",
     {{"\"end_marker\": 70\n", "\"end_marker\": 70,\n    \"rest\": \"00 7F\"\n"}},
     "+ /setup/rest \"00 7F\"\n"},
    {"device", {{"\"device\": 0", "\"device\": 3"}}, "/device: 0 -> 3\n"},
    // The pattern header's fields.
    {"renamed pattern",
     {{"\"PATTERN1\"", "\"RENAMED1\""}},
     "/sequence/0/name: \"PATTERN1\" -> \"RENAMED1\"\n"},
    {"pattern voices, tempo, beat and bars",
     {{"\"voices\": [5, 9, 13, 30]", "\"voices\": [5, 9, 14, 30]"},
      {"\"tempo\": 110", "\"tempo\": 90"},
      {"\"beat\": [4, 4]", "\"beat\": [3, 4]"},
      {"\"bars\": 2", "\"bars\": 4"}},
     "/sequence/0/beat/0: 4 -> 3\n/sequence/0/bars: 2 -> 4\n/sequence/0/voices/2: 13 -> 14\n"
     "/sequence/0/tempo: 110 -> 90\n"},
    {"name bytes in place of the name",
     {{"\"name\": \"PATTERN1\"", "\"name_bytes\": \"50 41 54 54 45 52 4E 01\""}},
     "- /sequence/0/name \"PATTERN1\"\n+ /sequence/0/name_bytes \"50 41 54 54 45 52 4E 01\"\n"},
    {"strings written with escapes",
     {{"\"PATTERN1\"", "\"P\\\"\\\\\\u00e9\\u0001RNX\""}},
     "/sequence/0/name: \"PATTERN1\" -> \"P\\\"\\\\\\u00E9\\u0001RNX\"\n"},
    // Event fields.
    {"velocity",
     {{"{\"at\": 12, \"note\": 62, \"velocity\": 64, \"gate\": 5}",
       "{\"at\": 12, \"note\": 62, \"velocity\": 70, \"gate\": 5}"}},
     "/sequence/0/tracks/0/events/2/velocity: 64 -> 70\n"},
    {"pitch and gate",
     {{"{\"at\": 24, \"note\": 64, \"velocity\": 64, \"gate\": 5}",
       "{\"at\": 24, \"note\": 65, \"velocity\": 64, \"gate\": 300}"}},
     "/sequence/0/tracks/0/events/4/note: 64 -> 65\n"
     "/sequence/0/tracks/0/events/4/gate: 5 -> 300\n"},
    {"chord type",
     {{"\"chord\": [0, 1]", "\"chord\": [0, 2]"}},
     "/sequence/0/tracks/0/events/6/chord/1: 1 -> 2\n"},
    {"event bytes dropped",
     {{", \"bytes\": \"D0 05 48 50\"", ""}},
     "- /sequence/2/events/3/bytes \"D0 05 48 50\"\n"},
    {"tilde, velo_off, offset, p, control and program",
     {{"\"tilde\": -3", "\"tilde\": 5"},
      {"\"velo_off\": 300", "\"velo_off\": 16383"},
      {"\"offset\": 2", "\"offset\": 3"},
      {"\"p\": 1", "\"p\": 0"},
      {"\"control\": 7, \"value\": 100", "\"control\": 10, \"value\": 64"},
      {"\"program\": 5", "\"program\": 6"},
      {"\"channel\": 0", "\"channel\": 9"}},
     "/sequence/2/events/0/channel: 0 -> 9\n"
     "/sequence/2/events/1/program: 5 -> 6\n"
     "/sequence/2/events/2/control: 7 -> 10\n"
     "/sequence/2/events/2/value: 100 -> 64\n"
     "/sequence/2/events/5/tilde: -3 -> 5\n"
     "/sequence/2/events/6/velo_off: 300 -> 16383\n"
     "/sequence/2/events/7/offset: 2 -> 3\n"
     "/sequence/2/events/8/p: 1 -> 0\n"},
    {"an F8 event in a track is compared",
     {{"{\"at\": 48, \"f8\": 2}", "{\"at\": 48, \"f8\": 3}"}},
     "/sequence/2/events/9/f8: 2 -> 3\n"},
    {"track end",
     {{"\"end\": 96\n        }", "\"end\": 120\n        }"}},
     "/sequence/0/tracks/2/end: 96 -> 120\n"},
    // Notes inserted, deleted and moved: one line each, whatever the
    // deltas around them do.
    {"inserted note",
     {{"            {\"at\": 12, \"delta\": 12},\n",
       "            {\"at\": 12, \"delta\": 6},\n"
       "            {\"at\": 18, \"note\": 65, \"velocity\": 64, \"gate\": 5},\n"
       "            {\"at\": 18, \"delta\": 6},\n"}},
     "+ /sequence/0/tracks/0/events/4 {\"at\": 18, \"note\": 65, \"velocity\": 64, \"gate\": 5}\n"},
    {"deleted note",
     {{"            {\"at\": 0, \"delta\": 12},\n"
       "            {\"at\": 12, \"note\": 62, \"velocity\": 64, \"gate\": 5},\n"
       "            {\"at\": 12, \"delta\": 12},\n",
       "            {\"at\": 0, \"delta\": 24},\n"}},
     "- /sequence/0/tracks/0/events/2 {\"at\": 12, \"note\": 62, \"velocity\": 64, \"gate\": 5}\n"},
    {"moved note",
     {{"            {\"at\": 0, \"delta\": 12},\n"
       "            {\"at\": 12, \"note\": 62, \"velocity\": 64, \"gate\": 5},\n"
       "            {\"at\": 12, \"delta\": 12},\n",
       "            {\"at\": 0, \"delta\": 18},\n"
       "            {\"at\": 18, \"note\": 62, \"velocity\": 64, \"gate\": 5},\n"
       "            {\"at\": 18, \"delta\": 6},\n"}},
     "/sequence/0/tracks/0/events/2/at: 12 -> 18\n"},
    {"an event of another kind in its place",
     {{"{\"at\": 48, \"chord\": [0, 1]}", "{\"at\": 48, \"program\": 3}"}},
     "- /sequence/0/tracks/0/events/6 {\"at\": 48, \"chord\": [0, 1]}\n"
     "+ /sequence/0/tracks/0/events/6 {\"at\": 48, \"program\": 3}\n"},
    // Items and tracks.
    {"new song track",
     {{"      \"end\": 24\n    },\n",
       "      \"end\": 24\n    },\n"
       "    {\n      \"song\": 1,\n      \"track\": 3,\n      \"events\": [\n"
       "        {\"at\": 0, \"note\": 48, \"velocity\": 70, \"gate\": 8}\n"
       "      ],\n      \"end\": 24\n    },\n"}},
     "+ /sequence/4 {\"song\": 1, \"track\": 3, \"events\": [{\"at\": 0, \"note\": 48, "
     "\"velocity\": 70, \"gate\": 8}], \"end\": 24}\n"},
    {"song track renumbered",
     {{"\"song\": 1,\n      \"track\": 2,", "\"song\": 2,\n      \"track\": 2,"}},
     "- /sequence/3 {\"song\": 1, \"track\": 2, \"events\": [{\"at\": 0, \"note\": 67, "
     "\"velocity\": 90, \"gate\": 10}], \"end\": 24}\n"
     "+ /sequence/3 {\"song\": 2, \"track\": 2, \"events\": [{\"at\": 0, \"note\": 67, "
     "\"velocity\": 90, \"gate\": 10}], \"end\": 24}\n"},
    {"raw item deltas are compared",
     {{"{\"delta\": 3}", "{\"delta\": 4}"}},
     "/sequence/4/raw/2/delta: 3 -> 4\n"},
    {"pattern track removed",
     {{"        {\"f8\": 3},\n        {\n          \"track\": \"RT\",\n          \"code\": 0,\n"
       "          \"events\": [\n"
       "            {\"at\": 0, \"note\": 36, \"velocity\": 100, \"gate\": 2},\n"
       "            {\"at\": 0, \"delta\": 24},\n"
       "            {\"at\": 24, \"note\": 38, \"velocity\": 100, \"gate\": 2}\n"
       "          ],\n          \"end\": 96\n        }\n",
       ""},
      {"          \"end\": 48\n        },\n", "          \"end\": 48\n        }\n"}},
     "- /sequence/0/tracks/2 {\"track\": \"RT\", \"code\": 0, \"events\": [{\"at\": 0, \"note\": "
     "36, "
     "\"velocity\": 100, \"gate\": 2}, {\"at\": 0, \"delta\": 24}, {\"at\": 24, \"note\": 38, "
     "\"velocity\": 100, \"gate\": 2}], \"end\": 96}\n"},
};

TEST(DumpCompare, EachEditGivesExactlyItsLines) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string b = edited(kBase, c.edits);
    const Compared r = compare(kBase, b);
    EXPECT_EQ(r.out, c.lines);
    EXPECT_TRUE(r.differs);
  }
}

TEST(DumpCompare, WholePatternRemoved) {
  std::string b = kBase;
  const size_t from = b.find("    {\n      \"pattern\": 1,");
  const size_t to = b.find("    {\"f8\": 5},");
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  b.erase(from, to - from);
  const Compared r = compare(kBase, b);
  EXPECT_EQ(r.out, std::string("- /sequence/0 ") + kPatternLine + "\n");
  // The other way round, the pattern is one "+" line with B's path.
  const Compared back = compare(b, kBase);
  EXPECT_EQ(back.out, std::string("+ /sequence/0 ") + kPatternLine + "\n");
}

// Unmatched items pair by pattern number: the renamed pattern is compared
// with itself, not with the new pattern that now stands before it.
TEST(DumpCompare, ItemsPairByPatternNumber) {
  const std::string b =
      edited(kBase, {{"  \"sequence\": [\n",
                      "  \"sequence\": [\n    {\n      \"pattern\": 2,\n      \"beat\": [4, 4],\n"
                      "      \"bars\": 1,\n      \"name\": \"NEW     \",\n"
                      "      \"voices\": [0, 0, 0, 0],\n      \"unknown\": \"00 00 00 00 00 00\",\n"
                      "      \"tempo\": 100,\n      \"tracks\": []\n    },\n"},
                     {"\"PATTERN1\"", "\"RENAMED1\""}});
  EXPECT_EQ(compare(kBase, b).out,
            "/sequence/0/name: \"PATTERN1\" -> \"RENAMED1\"\n"
            "+ /sequence/0 {\"pattern\": 2, \"beat\": [4, 4], \"bars\": 1, \"name\": \"NEW     \", "
            "\"voices\": [0, 0, 0, 0], \"unknown\": \"00 00 00 00 00 00\", \"tempo\": 100, "
            "\"tracks\": []}\n");
}

// Tracks pair by name, and a "+" line inside a pair takes B's path: B's
// pattern gets a new first track, so the changed C1 is B's track 1.
TEST(DumpCompare, NestedPlusLinesTakeBsPath) {
  const std::string b = edited(
      kBase,
      {{"      \"tracks\": [\n",
        "      \"tracks\": [\n        {\n          \"track\": \"C2\",\n          \"code\": 0,\n"
        "          \"events\": [],\n          \"end\": 0\n        },\n"},
       {"            {\"at\": 24, \"delta\": 24},\n",
        "            {\"at\": 24, \"delta\": 24},\n"
        "            {\"at\": 48, \"program\": 9},\n"}});
  EXPECT_EQ(
      compare(kBase, b).out,
      "+ /sequence/0/tracks/1/events/6 {\"at\": 48, \"program\": 9}\n"
      "+ /sequence/0/tracks/0 {\"track\": \"C2\", \"code\": 0, \"events\": [], \"end\": 0}\n");
}

TEST(DumpCompare, WhatIsNotComparedGivesNothing) {
  const struct {
    const char* name;
    std::vector<Edit> edits;
  } cases[] = {
      {"the document itself", {}},
      {"nibbles", {{"\"nibbles\": \"raw\"", "\"nibbles\": \"ascii\""}}},
      {"padding", {{"\"padding\": 27", "\"padding\": 30"}}},
      {"normalised and findings",
       {{"\"nibbles\": \"raw\"\n",
         "\"nibbles\": \"ascii\",\n  \"normalised\": [\n    \"the last message has no F7: written "
         "with one\"\n  ],\n  \"findings\": [\n    \"BLOCK 1 CHECK SUM ERROR ( 1A, expected 1D "
         ")\"\n"
         "  ]\n"}}},
      {"F8 item between items", {{"{\"f8\": 5}", "{\"f8\": 6}"}}},
      {"F8 item between items removed", {{"    {\"f8\": 5},\n", ""}}},
      {"F8 item added between items",
       {{"      \"end\": 24\n    },\n", "      \"end\": 24\n    },\n    {\"f8\": 1},\n"}}},
      {"F8 item between tracks removed", {{"        {\"f8\": 3},\n", ""}}},
      {"deltas split, every \"at\" kept",
       {{"            {\"at\": 24, \"delta\": 24},\n",
         "            {\"at\": 24, \"delta\": 20},\n            {\"at\": 44, \"delta\": 4},\n"}}},
      {"the same events in the library's own spacing",
       {{"{\"at\": 0, \"note\": 60, \"velocity\": 64, \"gate\": 5}",
         "{ \"at\":0,\"note\" : 60,\n\"velocity\":64, \"gate\":5 }"},
        {"{\"at\": 48, \"chord\": [0, 1]}", "{\"at\":48,\"chord\":[ 0,1 ]}"},
        {", \"bytes\": \"D0 05 48 50\"", ",\"bytes\":\"D0 05 \\u0034\\u0038 50\""}}},
      {"members of an event in another order",
       {{"{\"at\": 12, \"note\": 62, \"velocity\": 64, \"gate\": 5}",
         "{\"gate\": 5, \"at\": 12, \"velocity\": 64, \"note\": 62}"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Compared r = compare(kBase, edited(kBase, c.edits));
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(r.differs);
  }
}

// A document of one song track with these events (one line each).
std::string track_document(const std::vector<std::string>& events) {
  std::string doc =
      "{\n  \"sequence\": [\n    {\n      \"song\": 1,\n      \"track\": 1,\n"
      "      \"events\": [\n";
  for (size_t i = 0; i < events.size(); ++i) {
    doc += "        " + events[i] + (i + 1 < events.size() ? ",\n" : "\n");
  }
  return doc + "      ],\n      \"end\": 0\n    }\n  ]\n}\n";
}

std::string program(int at, int p) {
  return "{\"at\": " + std::to_string(at) + ", \"program\": " + std::to_string(p) + "}";
}
std::string note(int at, int pitch) {
  return "{\"at\": " + std::to_string(at) + ", \"note\": " + std::to_string(pitch) +
         ", \"velocity\": 64, \"gate\": 5}";
}

// Which elements are matched when several choices give as many pairs: the
// most with equal "at", then the one taken from the front (a match where
// one is possible, else A's element left out, else B's).
TEST(DumpCompare, MatchedPairsFollowThePrecedence) {
  const std::string kEv = "/sequence/0/events/";
  const struct {
    const char* name;
    std::vector<std::string> a, b;
    std::string lines;
  } cases[] = {
      {"equal \"at\" over the front",
       {program(0, 1), note(0, 60), note(24, 60), program(48, 3)},
       {program(0, 2), note(0, 60), program(48, 4)},
       kEv + "0/program: 1 -> 2\n- " + kEv + "2 " + note(24, 60) + "\n" + kEv +
           "3/program: 3 -> 4\n"},
      {"A's element left out first",
       {program(0, 1), note(10, 60), note(10, 60), program(48, 3)},
       {program(0, 2), note(10, 60), program(48, 4)},
       kEv + "0/program: 1 -> 2\n- " + kEv + "1 " + note(10, 60) + "\n" + kEv +
           "3/program: 3 -> 4\n"},
      {"B's element matched first",
       {program(0, 1), note(10, 60), program(48, 3)},
       {program(0, 2), note(10, 60), note(10, 60), program(48, 4)},
       kEv + "0/program: 1 -> 2\n" + kEv + "2/program: 3 -> 4\n+ " + kEv + "2 " + note(10, 60) +
           "\n"},
      {"more pairs over equal \"at\"",
       {program(0, 1), note(0, 60), note(0, 62), program(48, 3)},
       {program(0, 2), note(0, 62), note(9, 60), note(9, 62), program(48, 4)},
       kEv + "0/program: 1 -> 2\n+ " + kEv + "1 " + note(0, 62) + "\n" + kEv + "1/at: 0 -> 9\n" +
           kEv + "2/at: 0 -> 9\n" + kEv + "3/program: 3 -> 4\n"},
      {"leading and trailing matches come first, with \"at\"",
       {note(0, 60), note(5, 61), note(9, 60)},
       {note(0, 60), note(9, 60)},
       "- " + kEv + "1 " + note(5, 61) + "\n"},
      {"one side empty",
       {},
       {note(0, 60), note(1, 61)},
       "+ " + kEv + "0 " + note(0, 60) + "\n+ " + kEv + "1 " + note(1, 61) + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Compared r = compare(track_document(c.a), track_document(c.b));
    EXPECT_EQ(r.out, c.lines);
    EXPECT_TRUE(r.differs);
  }
}

// A long track with edits scattered over it: each is its own line, and
// nothing else is reported. The events are all different, so that each
// edit has one reading.
TEST(DumpCompare, LongTrackWithScatteredEdits) {
  const int kEvents = 6000;
  auto event = [](int i, int at) {
    return "{\"at\": " + std::to_string(at) + ", \"note\": " + std::to_string(i % 100) +
           ", \"velocity\": " + std::to_string(i / 100) + ", \"gate\": 5}";
  };
  std::vector<std::string> a, b;
  for (int i = 0; i < kEvents; ++i) {
    a.push_back(event(i, 10 * i));
    if (i % 2 == 1) a.push_back("{\"at\": " + std::to_string(10 * i) + ", \"delta\": 10}");
  }
  // B: event 1000 deleted, one inserted after event 2500, event 4000 moved
  // by 3 ticks, event 5000's gate changed; A's indices count the deltas.
  std::string lines;
  const std::string kEv = "/sequence/0/events/";
  auto a_index = [](int i) { return i + i / 2; };  // deltas after every odd event
  for (int i = 0; i < kEvents; ++i) {
    if (i == 1000) {
      lines += "- " + kEv + std::to_string(a_index(i)) + " " + event(i, 10 * i) + "\n";
      continue;
    }
    if (i == 4000) {
      b.push_back(event(i, 10 * i + 3));
      lines += kEv + std::to_string(a_index(i)) + "/at: " + std::to_string(10 * i) + " -> " +
               std::to_string(10 * i + 3) + "\n";
    } else if (i == 5000) {
      b.push_back("{\"at\": 50000, \"note\": 0, \"velocity\": 50, \"gate\": 6}");
      lines += kEv + std::to_string(a_index(i)) + "/gate: 5 -> 6\n";
    } else {
      b.push_back(event(i, 10 * i));
    }
    if (i == 2500) {
      const std::string inserted = "{\"at\": 25001, \"note\": 127, \"velocity\": 127, \"gate\": 1}";
      lines += "+ " + kEv + std::to_string(b.size()) + " " + inserted + "\n";
      b.push_back(inserted);
    }
  }
  const Compared r = compare(track_document(a), track_document(b));
  EXPECT_EQ(r.out, lines);
}

// A long document written in pieces, as the comparison of two dumps holds
// j's output, reads as the same text whole: lines carried over to the next
// piece, events taken across the pieces.
TEST(DumpCompare, DocumentHeldInPiecesReadsAsTheWholeText) {
  std::vector<std::string> a, b;
  std::string lines;
  for (int i = 0; i < 60000; ++i) {
    const std::string e =
        "{\"at\": " + std::to_string(i) + ", \"program\": " + std::to_string(i % 128) + "}";
    a.push_back(e);
    if (i == 30000) {
      lines = "- /sequence/0/events/30000 " + e + "\n";
    } else {
      b.push_back(e);
    }
  }
  const std::string text_a = track_document(a);
  ASSERT_GT(text_a.size(), size_t{2} << 20);
  vek::DocumentText held;
  for (size_t at = 0; at < text_a.size(); at += 7777) {
    ASSERT_TRUE(held.write(text_a.data() + at, std::min<size_t>(7777, text_a.size() - at)));
  }
  const std::vector<std::string_view> pieces = held.pieces();
  ASSERT_GT(pieces.size(), size_t{1});
  std::string whole;
  for (std::string_view piece : pieces) {
    EXPECT_EQ(piece.back(), '\n');
    whole += piece;
  }
  EXPECT_EQ(whole, text_a);
  vek::StringSink sink;
  {
    vek::Writer w(&sink);
    EXPECT_TRUE(vek::compare_parsed(vek::ParsedDocument(pieces),
                                    vek::ParsedDocument(track_document(b)), w));
  }
  EXPECT_EQ(sink.text, lines);
}

// The comparison of two dumps reads each document as a digest and hands the
// comparison only the items that its hashes leave unmatched: for every edit,
// the same lines as the whole documents give, the text written in pieces of
// any size (lines cut between two writes).
void feed(vek::DocumentDigest& d, const std::string& text, size_t piece) {
  for (size_t at = 0; at < text.size(); at += piece) {
    if (!d.write(text.data() + at, std::min(piece, text.size() - at))) return;
  }
}

Compared compare_by_digest(const std::string& a, const std::string& b, size_t piece) {
  vek::DocumentDigest da, db;
  feed(da, a, piece);
  vek::TextHashes known;
  for (const auto& item : da.items()) known.insert(item.hash);
  db.keep_unknown(&known);
  feed(db, b, piece);
  std::vector<bool> full_a, full_b;
  vek::unmatched_items(da, db, full_a, full_b);
  da.read_again(full_a);
  feed(da, a, piece);
  EXPECT_TRUE(da.found_all());
  db.read_again(full_b);
  feed(db, b, piece);
  EXPECT_TRUE(db.found_all());
  return compare(da.document(full_a), db.document(full_b));
}

constexpr size_t kPieces[] = {1, 7, 100, 1 << 16};

TEST(DocumentDigest, EachEditGivesTheLinesOfTheWholeDocuments) {
  for (size_t piece : kPieces) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      const Compared r = compare_by_digest(kBase, edited(kBase, c.edits), piece);
      EXPECT_EQ(r.out, c.lines);
      EXPECT_TRUE(r.differs);
    }
  }
}

// What is not compared leaves the hash of an item as it is (F8 items are
// not compared at all): the item is matched and stands in as its hash, and
// nothing differs.
TEST(DocumentDigest, WhatIsNotComparedKeepsTheHash) {
  const struct {
    const char* name;
    std::vector<Edit> edits;
  } cases[] = {
      {"F8 item between tracks removed", {{"        {\"f8\": 3},\n", ""}}},
      {"F8 item between tracks longer", {{"{\"f8\": 3}", "{\"f8\": 4}"}}},
      {"deltas split, every \"at\" kept",
       {{"            {\"at\": 24, \"delta\": 24},\n",
         "            {\"at\": 24, \"delta\": 20},\n            {\"at\": 44, \"delta\": 4},\n"}}},
      // The comma after the event before a last delta goes with the delta.
      {"the last event a delta",
       {{"            {\"at\": 24, \"delta\": 24},\n            {\"at\": 48, \"chord\": [0, 1]}\n",
         "            {\"at\": 24, \"delta\": 24},\n            {\"at\": 48, \"chord\": [0, 1]},\n"
         "            {\"at\": 48, \"delta\": 7}\n"}}},
      {"a song track's delta", {{"{\"at\": 0, \"delta\": 48}", "{\"at\": 0, \"delta\": 47}"}}},
      {"F8 item between items", {{"{\"f8\": 5}", "{\"f8\": 6}"}}},
      {"nibbles and padding",
       {{"\"nibbles\": \"raw\"", "\"nibbles\": \"ascii\""}, {"\"padding\": 27", "\"padding\": 3"}}},
  };
  vek::DocumentDigest base;
  feed(base, kBase, 1 << 16);
  ASSERT_EQ(base.items().size(), size_t{5});
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(base.items()[i].padding, i == 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string b = edited(kBase, c.edits);
    vek::DocumentDigest other;
    feed(other, b, 3);
    ASSERT_EQ(other.items().size(), size_t{5});
    for (size_t i = 0; i < 5; ++i) {
      if (i != 1) {
        EXPECT_EQ(other.items()[i].hash, base.items()[i].hash) << "item " << i;
      }
    }
    EXPECT_EQ(base.document({}), other.document({}));
    EXPECT_EQ(compare_by_digest(kBase, b, 5).out, "");
  }
  // A value that is compared changes the hash of its item, and only that one.
  vek::DocumentDigest renamed;
  feed(renamed, edited(kBase, {{"\"velocity\": 90", "\"velocity\": 91"}}), 11);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(renamed.items()[i].hash == base.items()[i].hash, i != 3) << "item " << i;
  }
}

// An item's text is where the first reading found it, whether kept at once
// or taken on a second reading, the comma after it left out.
TEST(DocumentDigest, ItemTextsAreThoseOfTheDocument) {
  const std::string text = kBase;
  const vek::TextHashes none;
  for (size_t piece : kPieces) {
    SCOPED_TRACE(piece);
    vek::DocumentDigest kept, again;
    kept.keep_unknown(&none);
    feed(kept, text, piece);
    feed(again, text, piece);
    const std::vector<bool> all(5, true);
    again.read_again(all);
    feed(again, text, piece);
    EXPECT_TRUE(again.found_all());
    // Every item in full: the document as it stands, but for the members
    // that are not compared and the F8 item, which stands in as {"f8": 0}.
    const std::string expected =
        edited(text, {{"    {\"f8\": 5}", "{\"f8\": 0}"},
                      {",\n  \"padding\": 27,\n  \"nibbles\": \"raw\"", ""}});
    EXPECT_EQ(kept.document(all), expected);
    EXPECT_EQ(again.document(all), expected);
  }
}

TEST(DumpCompare, TextThatIsNoDocumentIsRefused) {
  vek::StringSink sink;
  vek::Writer w(&sink);
  EXPECT_THROW(vek::compare_documents("{\"a\": ", kBase, w), vek::DocumentError);
  EXPECT_THROW(vek::compare_documents(kBase, "", w), vek::DocumentError);
  EXPECT_THROW(vek::compare_documents(kBase, std::string(kBase) + "x", w), vek::DocumentError);
  // Deeper than any document, and deeper than the walks may go.
  EXPECT_THROW(vek::compare_documents(std::string(300, '[') + std::string(300, ']'), kBase, w),
               vek::DocumentError);
  // An event line of the layout that is no JSON is still caught.
  EXPECT_THROW(
      vek::compare_documents(edited(kBase, {{"\"gate\": 2}\n", "\"gate\": 2}}\n"}}), kBase, w),
      vek::DocumentError);
  w.flush();
  EXPECT_EQ(sink.text, "");
}

}  // namespace
