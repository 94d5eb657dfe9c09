// The JSON document (option j): whole documents of small dumps, every event
// form, the items a stream is cut into, a dump past 64 KB, song data dumps,
// what a dump not in device form says, the check's findings, and the errors
// that end a run as in the plain listing. Every expected text is worked out
// from the document's definition.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture.h"
#include "example_dump.h"

using namespace vekfix;

namespace {

RunResult run_j(const Bytes& dump) {
  return run_bytes(dump, "j");
}

// The text from the line that starts with `from` (after blanks) up to the
// end of the document.
std::string from_member(const std::string& doc, const std::string& from) {
  const size_t at = doc.find("\n  " + from);
  if (at == std::string::npos) return "(no " + from + ")";
  return doc.substr(at + 1);
}

// The member "sequence" from its key on, to the end of the document.
std::string sequence_on(const std::string& doc) {
  return from_member(doc, "\"sequence\": ").substr(2);
}

// The event lines of the document: every line that is one event of a track.
std::vector<std::string> event_lines(const std::string& doc) {
  std::vector<std::string> lines;
  size_t at = 0;
  while ((at = doc.find("{\"at\": ", at)) != std::string::npos) {
    const size_t end = doc.find('\n', at);
    std::string line = doc.substr(at, end - at);
    if (line.ends_with(",")) line.pop_back();
    lines.push_back(line);
    at = end;
  }
  return lines;
}

// A dump of sequence blocks only ("HQ"), raw nibbles.
Bytes hq_dump(const EventStream& s) {
  return DumpBuilder().sequence(s, Nibbles::kRaw, "HQ").build();
}

// A song data dump's empty lead: kind "song" from its first block, no songs.
const std::string kSongDumpHead =
    "{\n"
    "  \"vek_dump\": 1,\n"
    "  \"kind\": \"song\",\n"
    "  \"device\": 0,\n"
    "  \"format\": 126,\n"
    "  \"songs\": [],\n";

// The song header of the builder's other seven songs.
const std::string kEmptySong =
    "    {\n"
    "      \"tempo\": 120,\n"
    "      \"voices\": [31, 31, 31, 31, 31, 31, 31, 31],\n"
    "      \"bend\": [64, 64, 64, 64, 64, 64, 64],\n"
    "      \"volume\": [100, 100, 100, 100, 90, 90, 110, 127],\n"
    "      \"pan\": [1, 0, 2, 1, 1, 1, 1, 1],\n"
    "      \"measures\": [\n"
    "        {\"from\": 1, \"to\": 299, \"beat\": \"4/4\"}\n"
    "      ]\n"
    "    }";

std::string repeated(const std::string& element, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i > 0 ? ",\n" : "") + element;
  return s;
}

// Eight song headers of the builder and its setup block, as blocks 1 to 9.
DumpBuilder full_dump_lead() {
  return DumpBuilder().song_headers_and_setup();
}

// The tail of a document after its sequence: padding, nibbles and what more.
std::string tail_after(const std::string& doc) {
  return from_member(doc, "\"padding\": ");
}

const std::string kPatternHeaderHex =  // pattern 1, 4/4, 2 bars, "PATTERN1"
    "F3 01 04 04 02 50 41 54 54 45 52 4E 31";
const std::string kPatternTailHex = "05 09 0D 1E 11 22 33 44 55 66 78";  // voices, unknown, tempo

}  // namespace

// A full dump: songs (beats of every kind, a byte the listing cannot show,
// the bytes after the map), the setup block with bytes after its end marker,
// a pattern with two tracks and F8 between its parts, and a song track of
// every musical kind.
TEST(JsonDocument, FullDump) {
  SongHeader first;
  first.tempo = 132;
  for (int m = 0; m < 299; ++m) {
    first.measures[m] = m < 4     ? 28
                        : m < 8   ? 20
                        : m == 8  ? 120
                        : m == 9  ? 17
                        : m < 20  ? 2
                        : m == 20 ? 3
                                  : 0;
  }
  Bytes song1 = song_header_payload(first);
  song1[332] = 0x01;
  song1[335] = 0x7F;
  SongHeader empty;
  empty.voices = {31, 31, 31, 31, 31, 31, 31, 31};
  Bytes setup = setup_payload(SetupBlock());
  setup[20] = 0x05;  // five bytes after the end marker at 14

  EventStream s;
  s.pattern(PatternHeader()).raw({0xF8, 0xF8});
  s.track(0).raw({0xC5, 0x3C, 0x40, 0x98, 0xD1, 0x05, 0x3E, 0x40, 0xF8}).track_end();
  s.raw({0xF8, 0xF8, 0xF8}).track(3).raw({0xC2, 0x24, 0x64, 0xA1, 0x10}).track_end();
  s.pattern_end().raw({0xF8, 0xF8, 0xF8, 0xF8});
  s.song_track(0, 0).raw({0xE3, 0xFC, 0x05, 0xFB, 0x07, 0x64, 0xFE, 0x48, 0xFD, 0x01, 0x00,
                          0xF5, 0x02, 0xF9, 0x03, 0xFA, 0x09, 0x02, 0x8C, 0xC0, 0x3C, 0x40});
  s.track_end();  // at 86; the block is F8 from 87 on
  DumpBuilder d;
  d.block("SS", song1);
  for (int song = 2; song <= 8; ++song) d.block("SS", song_header_payload(empty));
  d.block("SS", setup).sequence(s);

  RunResult r = run_j(d.build());
  const std::string expected =
      "{\n"
      "  \"vek_dump\": 1,\n"
      "  \"kind\": \"all\",\n"
      "  \"device\": 0,\n"
      "  \"format\": 126,\n"
      "  \"songs\": [\n"
      "    {\n"
      "      \"tempo\": 132,\n"
      "      \"voices\": [0, 1, 2, 3, 4, 5, 13, 30],\n"
      "      \"bend\": [64, 64, 64, 64, 64, 64, 64],\n"
      "      \"volume\": [100, 100, 100, 100, 90, 90, 110, 127],\n"
      "      \"pan\": [1, 0, 2, 1, 1, 1, 1, 1],\n"
      "      \"measures\": [\n"
      "        {\"from\": 1, \"to\": 4, \"beat\": \"4/4\"},\n"
      "        {\"from\": 5, \"to\": 8, \"beat\": \"3/4\"},\n"
      "        {\"from\": 9, \"to\": 9, \"beat\": \"15/2\"},\n"
      "        {\"from\": 10, \"to\": 10, \"beat\": \"3/16\"},\n"
      "        {\"from\": 11, \"to\": 20, \"beat\": \"1/8\"},\n"
      "        {\"from\": 21, \"to\": 21, \"byte\": 3},\n"
      "        {\"from\": 22, \"to\": 299, \"byte\": 0}\n"
      "      ],\n"
      "      \"rest\": \"01 00 00 7F\"\n"
      "    },\n" +
      repeated(kEmptySong, 7) +
      "\n"
      "  ],\n"
      "  \"setup\": {\n"
      "    \"click\": 4660,\n"
      "    \"clock\": 1,\n"
      "    \"song_rec_type\": 2,\n"
      "    \"pattern_rec_type\": 3,\n"
      "    \"midi_control\": 4,\n"
      "    \"transpose\": 5,\n"
      "    \"song_rec_channel\": 6,\n"
      "    \"pattern_rec_channel\": 7,\n"
      "    \"current_track\": 8,\n"
      "    \"pattern_number\": 9,\n"
      "    \"pattern_sequence\": [0, 1, 2],\n"
      "    \"end_marker\": 70,\n"
      "    \"rest\": \"00 00 00 00 00 05\"\n"
      "  },\n"
      "  \"sequence\": [\n"
      "    {\n"
      "      \"pattern\": 1,\n"
      "      \"beat\": [4, 4],\n"
      "      \"bars\": 2,\n"
      "      \"name\": \"PATTERN1\",\n"
      "      \"voices\": [5, 9, 13, 30],\n"
      "      \"unknown\": \"11 22 33 44 55 66\",\n"
      "      \"tempo\": 120,\n"
      "      \"tracks\": [\n"
      "        {\"f8\": 2},\n"
      "        {\n"
      "          \"track\": \"C1\",\n"
      "          \"code\": 0,\n"
      "          \"events\": [\n"
      "            {\"at\": 0, \"note\": 60, \"velocity\": 64, \"gate\": 5},\n"
      "            {\"at\": 0, \"delta\": 24},\n"
      "            {\"at\": 24, \"note\": 62, \"velocity\": 64, \"gate\": 133},\n"
      "            {\"at\": 24, \"f8\": 1}\n"
      "          ],\n"
      "          \"end\": 24\n"
      "        },\n"
      "        {\"f8\": 3},\n"
      "        {\n"
      "          \"track\": \"RT\",\n"
      "          \"code\": 0,\n"
      "          \"events\": [\n"
      "            {\"at\": 0, \"note\": 36, \"velocity\": 100, \"gate\": 2},\n"
      "            {\"at\": 0, \"delta\": 144}\n"
      "          ],\n"
      "          \"end\": 144\n"
      "        }\n"
      "      ]\n"
      "    },\n"
      "    {\"f8\": 4},\n"
      "    {\n"
      "      \"song\": 1,\n"
      "      \"track\": 1,\n"
      "      \"events\": [\n"
      "        {\"at\": 0, \"channel\": 3},\n"
      "        {\"at\": 0, \"program\": 5},\n"
      "        {\"at\": 0, \"control\": 7, \"value\": 100},\n"
      "        {\"at\": 0, \"tilde\": 8},\n"
      "        {\"at\": 0, \"velo_off\": 128},\n"
      "        {\"at\": 0, \"offset\": 2},\n"
      "        {\"at\": 0, \"p\": 3},\n"
      "        {\"at\": 0, \"chord\": [9, 2]},\n"
      "        {\"at\": 0, \"delta\": 12},\n"
      "        {\"at\": 12, \"note\": 60, \"velocity\": 64, \"gate\": 0}\n"
      "      ],\n"
      "      \"end\": 12\n"
      "    }\n"
      "  ],\n"
      "  \"padding\": 169,\n"
      "  \"nibbles\": \"raw\"\n"
      "}\n";
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(visible(r.err), visible(kStart + progress(1, 10) + normal_end(10)));
  EXPECT_EQ(r.status, 0);
}

// Each form of each kind in a song track, as its one line: the fields the
// bits hold, and "bytes" where the form is longer than the value needs or a
// bit outside the fields is set.
TEST(JsonDocument, EveryEventForm) {
  struct Case {
    Bytes event;
    const char* line;
  } cases[] = {
      {{0x98}, R"({"at": 0, "delta": 24})"},
      {{0xA1, 0x10}, R"({"at": 0, "delta": 144})"},
      {{0xBF, 0x7F}, R"({"at": 0, "delta": 4095})"},
      {{0xA0, 0x1F}, R"({"at": 0, "delta": 31, "bytes": "A0 1F"})"},  // fits the short form
      {{0xA0, 0x20}, R"({"at": 0, "delta": 32})"},
      {{0xA1, 0x90}, R"({"at": 0, "delta": 144, "bytes": "A1 90"})"},  // top bit set
      {{0xC5, 0x3C, 0x40}, R"({"at": 0, "note": 60, "velocity": 64, "gate": 5})"},
      {{0xCF, 0x3C, 0x40}, R"({"at": 0, "note": 60, "velocity": 64, "gate": 15})"},
      {{0xC5, 0xBC, 0x40},
       R"({"at": 0, "note": 60, "velocity": 64, "gate": 5, "bytes": "C5 BC 40"})"},
      {{0xD0, 0x0F, 0x3C, 0x40},
       R"({"at": 0, "note": 60, "velocity": 64, "gate": 15, "bytes": "D0 0F 3C 40"})"},
      {{0xD0, 0x10, 0x3C, 0x40}, R"({"at": 0, "note": 60, "velocity": 64, "gate": 16})"},
      {{0xDF, 0x7F, 0x7F, 0x7F}, R"({"at": 0, "note": 127, "velocity": 127, "gate": 2047})"},
      {{0xD1, 0x05, 0x3C, 0xC0},
       R"({"at": 0, "note": 60, "velocity": 64, "gate": 133, "bytes": "D1 05 3C C0"})"},
      {{0xE9}, R"({"at": 0, "channel": 9})"},
      {{0xFC, 0x1E}, R"({"at": 0, "program": 30})"},
      {{0xFC, 0x9E}, R"({"at": 0, "program": 30, "bytes": "FC 9E"})"},
      {{0xFB, 0x07, 0xE4}, R"({"at": 0, "control": 7, "value": 100, "bytes": "FB 07 E4"})"},
      {{0xFE, 0x00}, R"({"at": 0, "tilde": -64})"},
      {{0xFE, 0x7F}, R"({"at": 0, "tilde": 63})"},
      {{0xFD, 0x7F, 0x7F}, R"({"at": 0, "velo_off": 16383})"},
      {{0xF5, 0x7F}, R"({"at": 0, "offset": 127})"},
      {{0xF9, 0x83}, R"({"at": 0, "p": 3, "bytes": "F9 83"})"},
      {{0xFA, 0x0B, 0x13}, R"({"at": 0, "chord": [11, 19]})"},
      {{0xFA, 0x1B, 0x13},
       R"({"at": 0, "chord": [11, 19], "bytes": "FA 1B 13"})"},  // bit 4 of the root byte
      {{0xFA, 0x00, 0x33},
       R"({"at": 0, "chord": [0, 19], "bytes": "FA 00 33"})"},  // bit 5 of the type byte
      {{0xF8, 0xF8, 0xF8}, R"({"at": 0, "f8": 3})"},            // one run
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EventStream s;
    s.song_track(0, 0).raw(c.event).track_end();
    RunResult r = run_j(hq_dump(s));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(event_lines(r.out), std::vector<std::string>{c.line});
  }
}

// "at" is the sum of the deltas before an event, the delta's own "at" the
// time before it; "end" the time at the track end.
TEST(JsonDocument, TimeOfEachEventAndTheTrackEnd) {
  EventStream s;
  s.song_track(2, 15).raw({0x98, 0xC5, 0x3C, 0x40, 0xA1, 0x10, 0xE0, 0x83}).track_end();
  RunResult r = run_j(hq_dump(s));
  EXPECT_EQ(sequence_on(r.out),
            "\"sequence\": [\n"
            "    {\n"
            "      \"song\": 3,\n"
            "      \"track\": 16,\n"
            "      \"events\": [\n"
            "        {\"at\": 0, \"delta\": 24},\n"
            "        {\"at\": 24, \"note\": 60, \"velocity\": 64, \"gate\": 5},\n"
            "        {\"at\": 24, \"delta\": 144},\n"
            "        {\"at\": 168, \"channel\": 0},\n"
            "        {\"at\": 168, \"delta\": 3}\n"
            "      ],\n"
            "      \"end\": 171\n"
            "    }\n"
            "  ],\n"
            "  \"padding\": 245,\n"
            "  \"nibbles\": \"raw\"\n"
            "}\n");
}

// The stretches that are no pattern and no song track become raw items,
// their events as they stand; an F8 run is an item beside an item or the
// stream's start or end, an event inside a raw stretch.
TEST(JsonDocument, RawItems) {
  const std::string header = kPatternHeaderHex;
  struct Case {
    const char* name;
    EventStream stream;
    std::string sequence;
  };
  std::vector<Case> cases;

  {
    EventStream s;
    s.raw({0xC5, 0x3C, 0x40, 0x98, 0xF8, 0xF8}).song_track(0, 0).raw({0xC1, 0x3C, 0x40});
    s.track_end();
    cases.push_back({"events before the first section", s,
                     "    {\n"
                     "      \"raw\": [\n"
                     "        {\"note\": 60, \"velocity\": 64, \"gate\": 5},\n"
                     "        {\"delta\": 24}\n"
                     "      ]\n"
                     "    },\n"
                     "    {\"f8\": 2},\n"
                     "    {\n"
                     "      \"song\": 1,\n"
                     "      \"track\": 1,\n"
                     "      \"events\": [\n"
                     "        {\"at\": 0, \"note\": 60, \"velocity\": 64, \"gate\": 1}\n"
                     "      ],\n"
                     "      \"end\": 0\n"
                     "    }\n"
                     "  ],\n"
                     "  \"padding\": 244,\n"});
  }
  {
    EventStream s;  // the track start is two data bytes before where its pointer says
    s.pattern(PatternHeader()).skewed_track(0, 2).raw({0xC5, 0x3C, 0x40}).track_end();
    s.pattern_end();
    cases.push_back({"a track start matching no pointer", s,
                     "    {\n"
                     "      \"raw\": [\n"
                     "        {\"pattern_header\": \"" +
                         header + " 00 22 FE FE FE FE FE FE " + kPatternTailHex +
                         "\"},\n"
                         "        {\"track_start\": 0},\n"
                         "        {\"note\": 60, \"velocity\": 64, \"gate\": 5},\n"
                         "        {\"track_end\": true},\n"
                         "        {\"pattern_end\": true}\n"
                         "      ]\n"
                         "    }\n"
                         "  ],\n"
                         "  \"padding\": 217,\n"});
  }
  {
    EventStream s;  // C1 at 34 as its pointer says; RT's pointer 0x30 finds nothing
    s.raw({0xF3, 0x01, 0x04, 0x04, 0x02, 'P',  'A',  'T',  'T',  'E',  'R',  'N',  '1',  0x00,
           0x22, 0xFE, 0xFE, 0xFE, 0xFE, 0x00, 0x30, 0x05, 0x09, 0x0D, 0x1E, 0x11, 0x22, 0x33,
           0x44, 0x55, 0x66, 0x78, 0xF8, 0xF8, 0xF0, 0x00, 0xC5, 0x3C, 0x40, 0xF2, 0xF1});
    cases.push_back({"a pointer finding no track", s,
                     "    {\n"
                     "      \"raw\": [\n"
                     "        {\"pattern_header\": \"" +
                         header + " 00 22 FE FE FE FE 00 30 " + kPatternTailHex +
                         "\"},\n"
                         "        {\"f8\": 2},\n"
                         "        {\"track_start\": 0},\n"
                         "        {\"note\": 60, \"velocity\": 64, \"gate\": 5},\n"
                         "        {\"track_end\": true},\n"
                         "        {\"pattern_end\": true}\n"
                         "      ]\n"
                         "    }\n"
                         "  ],\n"
                         "  \"padding\": 215,\n"});
  }
  {
    EventStream s;
    s.pattern(PatternHeader()).track(0).track_end().raw({0xC5, 0x3C, 0x40}).pattern_end();
    cases.push_back({"a musical event between the tracks", s,
                     "    {\n"
                     "      \"raw\": [\n"
                     "        {\"pattern_header\": \"" +
                         header + " 00 20 FE FE FE FE FE FE " + kPatternTailHex +
                         "\"},\n"
                         "        {\"track_start\": 0},\n"
                         "        {\"track_end\": true},\n"
                         "        {\"note\": 60, \"velocity\": 64, \"gate\": 5},\n"
                         "        {\"pattern_end\": true}\n"
                         "      ]\n"
                         "    }\n"
                         "  ],\n"
                         "  \"padding\": 217,\n"});
  }
  {
    EventStream s;  // no track to end, no pattern to end; the F8 between stays inside
    s.raw({0xF8, 0xF2, 0xF8, 0xF8, 0xF1});
    cases.push_back({"structural events where none is expected", s,
                     "    {\"f8\": 1},\n"
                     "    {\n"
                     "      \"raw\": [\n"
                     "        {\"track_end\": true},\n"
                     "        {\"f8\": 2},\n"
                     "        {\"pattern_end\": true}\n"
                     "      ]\n"
                     "    }\n"
                     "  ],\n"
                     "  \"padding\": 251,\n"});
  }
  {
    EventStream s;  // a song track that a pattern header cuts short
    s.song_track(0, 0).raw({0xC5, 0x3C, 0x40, 0xF8, 0xF8});
    s.pattern(PatternHeader()).track(0).track_end().pattern_end();
    cases.push_back({"a song track without its track end", s,
                     "    {\n"
                     "      \"raw\": [\n"
                     "        {\"track_start\": 0},\n"
                     "        {\"note\": 60, \"velocity\": 64, \"gate\": 5}\n"
                     "      ]\n"
                     "    },\n"
                     "    {\"f8\": 2},\n"
                     "    {\n"
                     "      \"pattern\": 1,\n"
                     "      \"beat\": [4, 4],\n"
                     "      \"bars\": 2,\n"
                     "      \"name\": \"PATTERN1\",\n"
                     "      \"voices\": [5, 9, 13, 30],\n"
                     "      \"unknown\": \"11 22 33 44 55 66\",\n"
                     "      \"tempo\": 120,\n"
                     "      \"tracks\": [\n"
                     "        {\n"
                     "          \"track\": \"C1\",\n"
                     "          \"code\": 0,\n"
                     "          \"events\": [],\n"
                     "          \"end\": 0\n"
                     "        }\n"
                     "      ]\n"
                     "    }\n"
                     "  ],\n"
                     "  \"padding\": 213,\n"});
  }
  {
    EventStream s;  // the stream ends in a song track: its last F8 run is the padding
    s.song_track(0, 0).raw({0xC5, 0x3C, 0x40});
    cases.push_back({"a stream ending inside a section", s,
                     "    {\n"
                     "      \"raw\": [\n"
                     "        {\"track_start\": 0},\n"
                     "        {\"note\": 60, \"velocity\": 64, \"gate\": 5}\n"
                     "      ]\n"
                     "    }\n"
                     "  ],\n"
                     "  \"padding\": 251,\n"});
  }
  {
    EventStream s;  // ... and inside an event: a note whose status is the last data byte
    s.song_track(0, 0).raw({0xC5, 0x3C, 0x40}).fill_to(255).raw({0xC5});
    cases.push_back({"a stream ending inside an event", s,
                     "    {\n"
                     "      \"raw\": [\n"
                     "        {\"track_start\": 0},\n"
                     "        {\"note\": 60, \"velocity\": 64, \"gate\": 5},\n"
                     "        {\"f8\": 250},\n"
                     "        {\"unfinished\": \"C5\"}\n"
                     "      ]\n"
                     "    }\n"
                     "  ],\n"
                     "  \"padding\": 0,\n"});
  }
  {
    EventStream s;  // a complete song track, then a long note cut after two bytes
    s.song_track(0, 0).track_end().fill_to(254).raw({0xD1, 0x05});
    cases.push_back({"an event cut off after an item", s,
                     "    {\n"
                     "      \"song\": 1,\n"
                     "      \"track\": 1,\n"
                     "      \"events\": [],\n"
                     "      \"end\": 0\n"
                     "    },\n"
                     "    {\"f8\": 251},\n"
                     "    {\n"
                     "      \"raw\": [\n"
                     "        {\"unfinished\": \"D1 05\"}\n"
                     "      ]\n"
                     "    }\n"
                     "  ],\n"
                     "  \"padding\": 0,\n"});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = run_j(hq_dump(c.stream));
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string text = sequence_on(r.out);
    EXPECT_EQ(text.substr(0, text.find("  \"nibbles\"")), "\"sequence\": [\n" + c.sequence);
  }
}

// Pattern names: printable bytes as a string, escaped where JSON needs it;
// any other byte gives the eight bytes in hex instead.
TEST(JsonDocument, PatternNames) {
  struct Case {
    std::string name;
    const char* member;
  } cases[] = {
      {"A\"B\\C  D", R"("name": "A\"B\\C  D",)"},
      {"~ 12345 ", R"("name": "~ 12345 ",)"},
      {std::string("AB\x7F"
                   "CDEFG"),
       R"("name_bytes": "41 42 7F 43 44 45 46 47",)"},
      {std::string("AB\0CDEFG", 8), R"("name_bytes": "41 42 00 43 44 45 46 47",)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    PatternHeader h;
    h.name = c.name;
    EventStream s;
    s.pattern(h).pattern_end();
    RunResult r = run_j(hq_dump(s));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\n      \"bars\": 2,\n      " + std::string(c.member) +
                         "\n      \"voices\": [5, 9, 13, 30],\n"),
              std::string::npos)
        << r.out;
  }
}

// The setup block's pattern sequence ends at either end marker, or runs to
// the end of the payload (no marker, no rest); the click condition is its
// two bytes as they are stored.
TEST(JsonDocument, SetupEndsOfTheSequence) {
  SetupBlock eight;
  eight.end_marker = 0x38;
  SetupBlock full;
  full.click_low = 0x7F;
  full.click_high = 0x7F;
  full.sequence.assign(501, 0x10);
  full.end_marker = 0;
  std::string entries;
  for (int i = 0; i < 501; ++i) entries += i > 0 ? ", 16" : "16";
  struct Case {
    const char* name;
    SetupBlock setup;
    std::string tail;  // from the pattern sequence on
  } cases[] = {
      {"marker 38", eight, "[0, 1, 2],\n    \"end_marker\": 56\n  },\n"},
      {"no marker", full, "[" + entries + "],\n    \"end_marker\": null\n  },\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = run_j(DumpBuilder().song_headers_and_setup(SongHeader(), c.setup).build());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string setup = from_member(r.out, "\"setup\": ");
    const std::string click = c.setup.click_low == 0x7F ? "32639" : "4660";
    EXPECT_EQ(setup.substr(0, setup.find("  \"sequence\"")),
              "  \"setup\": {\n    \"click\": " + click +
                  ",\n    \"clock\": 1,\n    \"song_rec_type\": 2,\n    \"pattern_rec_type\": 3,\n"
                  "    \"midi_control\": 4,\n    \"transpose\": 5,\n    \"song_rec_channel\": 6,\n"
                  "    \"pattern_rec_channel\": 7,\n    \"current_track\": 8,\n"
                  "    \"pattern_number\": 9,\n    \"pattern_sequence\": " +
                  c.tail);
  }
}

// A song data dump: its 332-byte song headers have no bytes after the map.
TEST(JsonDocument, SongDataDump) {
  SongHeader h;
  h.tempo = 0x4B;
  h.ascii_tempo = true;
  h.voices = {1, 2, 3, 4, 5, 6, 7, 34};
  EventStream s;
  s.song_track(0, 1).raw({0xC5, 0x3C, 0x40}).track_end();
  Bytes dump = DumpBuilder()
                   .block("SQ", song_header_payload(h, 332))
                   .sequence(s, Nibbles::kAscii, "HQ")
                   .build();
  RunResult r = run_j(dump);
  EXPECT_EQ(r.out,
            "{\n"
            "  \"vek_dump\": 1,\n"
            "  \"kind\": \"song\",\n"
            "  \"device\": 0,\n"
            "  \"format\": 126,\n"
            "  \"songs\": [\n"
            "    {\n"
            "      \"tempo\": 75,\n"
            "      \"voices\": [1, 2, 3, 4, 5, 6, 7, 34],\n"
            "      \"bend\": [64, 64, 64, 64, 64, 64, 64],\n"
            "      \"volume\": [100, 100, 100, 100, 90, 90, 110, 127],\n"
            "      \"pan\": [1, 0, 2, 1, 1, 1, 1, 1],\n"
            "      \"measures\": [\n"
            "        {\"from\": 1, \"to\": 299, \"beat\": \"4/4\"}\n"
            "      ]\n"
            "    }\n"
            "  ],\n"
            "  \"sequence\": [\n"
            "    {\n"
            "      \"song\": 1,\n"
            "      \"track\": 2,\n"
            "      \"events\": [\n"
            "        {\"at\": 0, \"note\": 60, \"velocity\": 64, \"gate\": 5}\n"
            "      ],\n"
            "      \"end\": 0\n"
            "    }\n"
            "  ],\n"
            "  \"padding\": 250,\n"
            "  \"nibbles\": \"ascii\"\n"
            "}\n");
  EXPECT_EQ(r.status, 0);
}

// Past 64 KB: "at" keeps counting where the listing's positions and time
// wrap, and a pattern in block 125 whose track starts one block after its
// header is recognised.
TEST(JsonDocument, DumpOver64Kilobytes) {
  EventStream s;
  s.song_track(0, 0);
  for (int i = 0; i < 20; ++i) s.raw({0xBF, 0x7F});  // 20 x 4095 ticks
  s.raw({0xC5, 0x3C, 0x40}).track_end();             // data bytes 0 to 45
  s.fill_to(124 * 256 + 200).pattern(PatternHeader()).fill_to(125 * 256);
  s.track(0).raw({0xC5, 0x3C, 0x40, 0x98}).track_end().pattern_end();  // to 32007
  const Bytes dump = hq_dump(s);
  ASSERT_GT(dump.size(), 65536u);
  ASSERT_EQ(dump.size(), 126u * 530);  // 4 + 12 + 512 + 1 + 1 bytes a message

  std::string deltas;
  for (int i = 0; i < 20; ++i) {
    deltas += "        {\"at\": " + std::to_string(4095 * i) + ", \"delta\": 4095},\n";
  }
  RunResult r = run_j(dump);
  EXPECT_EQ(r.out, kSongDumpHead +
                       "  \"sequence\": [\n"
                       "    {\n"
                       "      \"song\": 1,\n"
                       "      \"track\": 1,\n"
                       "      \"events\": [\n" +
                       deltas +
                       "        {\"at\": 81900, \"note\": 60, \"velocity\": 64, \"gate\": 5}\n"
                       "      ],\n"
                       "      \"end\": 81900\n"
                       "    },\n"
                       "    {\"f8\": 31898},\n"
                       "    {\n"
                       "      \"pattern\": 1,\n"
                       "      \"beat\": [4, 4],\n"
                       "      \"bars\": 2,\n"
                       "      \"name\": \"PATTERN1\",\n"
                       "      \"voices\": [5, 9, 13, 30],\n"
                       "      \"unknown\": \"11 22 33 44 55 66\",\n"
                       "      \"tempo\": 120,\n"
                       "      \"tracks\": [\n"
                       "        {\"f8\": 24},\n"
                       "        {\n"
                       "          \"track\": \"C1\",\n"
                       "          \"code\": 0,\n"
                       "          \"events\": [\n"
                       "            {\"at\": 0, \"note\": 60, \"velocity\": 64, \"gate\": 5},\n"
                       "            {\"at\": 0, \"delta\": 24}\n"
                       "          ],\n"
                       "          \"end\": 24\n"
                       "        }\n"
                       "      ]\n"
                       "    }\n"
                       "  ],\n"
                       "  \"padding\": 248,\n"
                       "  \"nibbles\": \"raw\"\n"
                       "}\n");
  EXPECT_EQ(r.status, 0) << r.err;
}

// A dump with nothing in it still gives a document, its lists empty.
TEST(JsonDocument, NoBlocks) {
  RunResult r = run_j({0xF0, 0x43, 0x03, 0x0A, 0xF7});
  EXPECT_EQ(r.out,
            "{\n"
            "  \"vek_dump\": 1,\n"
            "  \"kind\": \"all\",\n"
            "  \"device\": 3,\n"
            "  \"format\": 10,\n"
            "  \"songs\": [],\n"
            "  \"sequence\": [],\n"
            "  \"padding\": 0,\n"
            "  \"nibbles\": \"raw\"\n"
            "}\n");
  EXPECT_EQ(visible(r.err), visible(kStart + normal_end(0)));
  EXPECT_EQ(r.status, 0);
}

namespace {

// Blocks as one message: the message header once, then block headers,
// payloads and checksums with no F7 between them.
Bytes one_message(const std::vector<Message>& blocks) {
  Bytes out = {0xF0, 0x43, 0x00, 0x7E};
  for (const Message& m : blocks) {
    Bytes message = make_message(m);
    out.insert(out.end(), message.begin() + 4, message.end() - 1);
  }
  out.push_back(0xF7);
  return out;
}

Message hq_block(const Bytes& data = {}) {
  Message m;
  m.type = "HQ";
  m.payload = sequence_payloads(data.empty() ? Bytes{0xF8} : data)[0];
  return m;
}

}  // namespace

// Each way a dump can differ from the device's own form gives its sentence.
TEST(JsonDocument, NormalisedSentences) {
  Message device2 = hq_block();
  device2.device = 2;
  Message format0a = hq_block();
  format0a.format = 0x0A;
  Bytes counts = make_message(hq_block());
  counts[4] = 0x02;  // the count bytes stand outside the checksum
  Message lower = hq_block();
  lower.payload[0] = 'f';  // the pair that gives the first F8
  lower.payload[1] = '8';
  Message ascii_hq = hq_block();
  ascii_hq.payload = sequence_payloads({0xF8}, Nibbles::kAscii)[0];
  SongHeader h;
  h.ascii_tempo = true;
  Message no_end;  // a song header whose first byte is an F7: the run still ends normally
  no_end.payload = song_header_payload(SongHeader());
  no_end.payload[0] = 0xF7;
  no_end.end_byte = false;

  struct Case {
    const char* name;
    Bytes dump;
    std::vector<std::string> sentences;
    const char* nibbles;
  } cases[] = {
      {"blocks in one message",
       make_message(hq_block()) + one_message({hq_block(), hq_block(), hq_block()}),
       {"blocks 2 to 4 share one message: each written as its own message"},
       "raw"},
      {"device number",
       make_message(hq_block()) + make_message(device2),
       {"block 2 has device number 2, the dump 0: written with 0"},
       "raw"},
      {"format byte",
       make_message(hq_block()) + make_message(format0a),
       {"block 2 has the format byte 0A, the dump 7E: written with 7E"},
       "raw"},
      {"count bytes", counts, {"block 1 has count bytes 02 0A: written as 04 0A"}, "raw"},
      {"type letters",
       full_dump_lead().message(hq_block()).build(),
       {"block 10 has the type letters HQ: written as SS"},
       "raw"},
      {"nibbles in both forms, more raw",  // one song's tempo in ASCII
       DumpBuilder().song_headers_and_setup(h).sequence(EventStream().raw({0xF8})).build(),
       {"nibble pairs in both forms: written raw"},
       "raw"},
      {"nibbles in both forms, more ASCII",
       make_message(ascii_hq) + make_message(hq_block()) + make_message(ascii_hq),
       {"nibble pairs in both forms: written ascii"},
       "ascii"},
      {"nibbles in neither form",
       make_message(lower),
       {"block 1 has 1 nibble pairs in neither form: written raw"},
       "raw"},
      {"no F7 after the last message",
       make_message(no_end),
       {"block 1 has 1 nibble pairs in neither form: written raw",
        "the last message has no F7: written with one"},
       "raw"},
      {"bytes after the last message",
       make_message(hq_block()) + Bytes{1, 2, 3, 4},
       {"4 bytes after the last message: dropped"},
       "raw"},
      {"every kind in its order",
       counts + make_message(device2) + make_message(format0a) + one_message({lower, hq_block()}) +
           Bytes{0, 0},
       {"blocks 4 to 5 share one message: each written as its own message",
        "block 2 has device number 2, the dump 0: written with 0",
        "block 3 has the format byte 0A, the dump 7E: written with 7E",
        "block 1 has count bytes 02 0A: written as 04 0A",
        "block 4 has 1 nibble pairs in neither form: written raw",
        "2 bytes after the last message: dropped"},
       "raw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = run_j(c.dump);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string expected =
        "  \"nibbles\": \"" + std::string(c.nibbles) + "\",\n  \"normalised\": [\n";
    for (size_t i = 0; i < c.sentences.size(); ++i) {
      expected += "    \"" + c.sentences[i] + (i + 1 < c.sentences.size() ? "\",\n" : "\"\n");
    }
    expected += "  ]";
    const std::string tail = from_member(r.out, "\"nibbles\": ");
    EXPECT_EQ(tail.substr(0, expected.size()), expected);
  }
}

// Song header blocks after sequence blocks (two song data dumps one after
// the other) still come first in the document, in block order.
TEST(JsonDocument, SongHeadersAfterTheSequence) {
  SongHeader a;
  a.tempo = 100;
  SongHeader b;
  b.tempo = 90;
  EventStream first;
  first.song_track(0, 0).track_end();
  EventStream second;
  second.song_track(1, 0).track_end();
  Bytes dump = DumpBuilder()
                   .block("SQ", song_header_payload(a, 332))
                   .sequence(first, Nibbles::kRaw, "HQ")
                   .block("SQ", song_header_payload(b, 332))
                   .sequence(second, Nibbles::kRaw, "HQ")
                   .build();
  RunResult r = run_j(dump);
  auto song = [](int tempo) {
    return "    {\n      \"tempo\": " + std::to_string(tempo) +
           ",\n"
           "      \"voices\": [0, 1, 2, 3, 4, 5, 13, 30],\n"
           "      \"bend\": [64, 64, 64, 64, 64, 64, 64],\n"
           "      \"volume\": [100, 100, 100, 100, 90, 90, 110, 127],\n"
           "      \"pan\": [1, 0, 2, 1, 1, 1, 1, 1],\n"
           "      \"measures\": [\n"
           "        {\"from\": 1, \"to\": 299, \"beat\": \"4/4\"}\n"
           "      ]\n"
           "    }";
  };
  auto track = [](int number) {
    return "    {\n      \"song\": " + std::to_string(number) +
           ",\n      \"track\": 1,\n      \"events\": [],\n      \"end\": 0\n    }";
  };
  EXPECT_EQ(r.out,
            "{\n  \"vek_dump\": 1,\n  \"kind\": \"song\",\n  \"device\": 0,\n  \"format\": 126,\n"
            "  \"songs\": [\n" +
                song(100) + ",\n" + song(90) +
                "\n  ],\n"
                "  \"sequence\": [\n" +
                track(1) + ",\n    {\"f8\": 253},\n" + track(2) +
                "\n  ],\n"
                "  \"padding\": 253,\n"
                "  \"nibbles\": \"raw\",\n"
                "  \"normalised\": [\n"
                "    \"blocks not in device order: written in device order\"\n"
                "  ]\n"
                "}\n");
  EXPECT_EQ(r.status, 0);
}

// A wrong checksum and data bytes of 80 and above are the check's findings,
// its lines in block order; a wrong count is normalised, not found.
TEST(JsonDocument, CheckFindings) {
  Message wrong_sum = hq_block();
  wrong_sum.checksum = 0x05;  // F8 pairs 0F 08 add up to 5888, "HQ" to 571: 45 is right
  Message high_byte = hq_block();
  high_byte.payload[2] = 0x86;  // still a nibble of F: the second F8
  Message high_sum = hq_block();
  high_sum.checksum = 0x80 | 0x45;  // the sum holds modulo 128
  Bytes counts = make_message(hq_block());
  counts[4] = 0x02;
  RunResult r =
      run_j(make_message(wrong_sum) + make_message(high_byte) + make_message(high_sum) + counts);
  EXPECT_EQ(tail_after(r.out),
            "  \"padding\": 1024,\n"
            "  \"nibbles\": \"raw\",\n"
            "  \"normalised\": [\n"
            "    \"block 4 has count bytes 02 0A: written as 04 0A\",\n"
            "    \"block 2 has 1 nibble pairs in neither form: written raw\"\n"
            "  ],\n"
            "  \"findings\": [\n"
            "    \"BLOCK 1 CHECK SUM ERROR ( 05, expected 45 )\",\n"
            "    \"BLOCK 2 DATA BYTE ERROR ( 1 )\",\n"
            "    \"BLOCK 3 DATA BYTE ERROR ( 1 )\"\n"
            "  ]\n"
            "}\n");
  EXPECT_EQ(r.status, 0);
}

// The errors of the plain listing end the document's run too, with the
// same messages and status, and leave no whole document behind.
TEST(JsonDocument, ErrorsAsInThePlainListing) {
  EventStream note_error;
  note_error.raw({0x45});
  EventStream pattern_error;
  pattern_error.fill_to(230).pattern(PatternHeader());
  EventStream root;
  root.song_track(0, 0).raw({0xFA, 0x0C, 0x00}).track_end();
  EventStream type;
  type.song_track(0, 0).raw({0xFA, 0x00, 0x14}).track_end();
  Bytes no_end = hq_dump(EventStream().song_track(0, 0).track_end());
  no_end.pop_back();  // the last F7

  struct Case {
    const char* name;
    Bytes dump;
    std::string message;
  } cases[] = {
      {"note error", hq_dump(note_error),
       "\nNOTE ERROR ( 45 )\nBLOCK COUNT = 1\nTOTAL COUNT = 0010\n"
       "BLOCK CONTINUE ( flg = 0 , count = 0 )\n"},
      {"pattern error", hq_dump(pattern_error),
       "\nPATTERN ERROR ( F3 )\nBLOCK COUNT = 1\nTOTAL COUNT = 01DC\n"},  // 16 + 2 x 230
      {"chord root", hq_dump(root), "\nKEY DATA ERROR ( r = 12 )\n"},
      {"chord type", hq_dump(type), "\nKEY DATA ERROR ( c = 20 )\n"},
      {"no F7 after the last message", no_end, "\nEOF DATA ERROR ( 0F )\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = run_j(c.dump);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(visible(r.err), visible(kStart + progress(1, 1) + c.message));
    EXPECT_FALSE(r.out.ends_with("}\n")) << r.out;
  }
}

// A song header block after more of the sequence than the document holds
// back ends the run: the songs are written already.
TEST(JsonDocument, SongHeaderAfterALongSequence) {
  EventStream s;
  s.song_track(0, 0);
  for (int i = 0; i < 24000; ++i) s.raw({0xC5, 0x3C, 0x40, 0x98});  // about 2 MB of events
  s.track_end();
  Bytes dump = DumpBuilder()
                   .block("SQ", song_header_payload(SongHeader(), 332))
                   .sequence(s, Nibbles::kRaw, "HQ")
                   .block("SQ", song_header_payload(SongHeader(), 332))
                   .build();
  const int blocks = static_cast<int>(2 + (s.size() + 255) / 256);
  RunResult r = run_j(dump);
  EXPECT_EQ(r.status, -1);
  EXPECT_TRUE(r.err.ends_with(progress(blocks, blocks) + "\nERROR : block " +
                              std::to_string(blocks) +
                              " is a song header after more than 1 MB of the document's "
                              "sequence, which comes after the songs\n"))
      << visible(r.err.substr(r.err.size() - 200));
}

// The example dump reads to its normal end as a document of its two
// patterns and five song tracks, all recognised.
TEST(JsonDocument, ExampleDump) {
  RunResult r = run_j(example_dump());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(visible(r.err), visible(kStart + progress(1, 13) + normal_end(13)));
  EXPECT_TRUE(r.out.starts_with("{\n  \"vek_dump\": 1,\n  \"kind\": \"all\",\n"));
  EXPECT_TRUE(r.out.ends_with("\n  \"nibbles\": \"raw\"\n}\n"));
  size_t patterns = 0, songs = 0, raw = 0;
  for (size_t at = 0; (at = r.out.find("\n    {\n      \"", at)) != std::string::npos; ++at) {
    const std::string key = r.out.substr(at + 14, 6);
    patterns += key == "patter";
    songs += key == "song\":";
    raw += key == "raw\": ";
  }
  EXPECT_EQ(patterns, 2u);
  EXPECT_EQ(songs, 5u);
  EXPECT_EQ(raw, 0u);
}
