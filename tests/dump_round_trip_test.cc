// The two promises of the JSON document. Lossless: j then w gives every dump in
// device form back byte for byte, whatever the fixtures can build. Only the
// edit: each edit of a document gives a dump that the check passes and whose
// listing differs from the original's in exactly the lines worked out below
// from the listing's rules; an edit that keeps every event's length changes
// only the bytes that hold the value and the checksums of their blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bench_dump.h"
#include "capture.h"
#include "driver.h"
#include "example_dump.h"

using namespace vekfix;
using nlohmann::ordered_json;

namespace {

// ---- Running j, w and c in-process ----------------------------------------------------

std::string document_of(const Bytes& dump) {
  const RunResult r = run_bytes(dump, "j");
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

struct Written {
  Bytes dump;
  std::string err;
  int status;
};

// `vek t.json w out.syx`, the file handed to a store in memory.
Written write_document(const std::string& document) {
  Capture cap;
  vek::MemoryFileStore files;
  cap.rs().out_dir = "out.syx";
  cap.rs().files = &files;
  vek::MemorySource in(reinterpret_cast<const uint8_t*>(document.data()), document.size());
  const int status = vek::run_listing_status(cap.rs(), in, "t.json", "w");
  Written w{{}, cap.err(), status};
  EXPECT_EQ(cap.out(), "");
  if (status == 0) {
    EXPECT_EQ(files.files.size(), 1u);
    if (!files.files.empty()) {
      EXPECT_EQ(files.files[0].first, "out.syx");
      const std::string& text = files.files[0].second;
      w.dump.assign(text.begin(), text.end());
    }
  }
  return w;
}

std::string end_of_run(int blocks) {
  return "\n*** VEK NORMAL END ***\nTOTAL BLOCK COUNT = " + std::to_string(blocks) + "\n";
}

// What the check writes for a dump whose blocks are all right.
std::string clean_check(int blocks) {
  return std::to_string(blocks) +
         " BLOCKS : 0 CHECK SUM ERROR(S), 0 BYTE COUNT ERROR(S), 0 DATA BYTE ERROR(S)\n";
}

int messages_in(const Bytes& dump) {
  int n = 0;
  for (size_t i = 0; i + 1 < dump.size(); ++i) n += dump[i] == 0xF0 && dump[i + 1] == 0x43;
  return n;
}

std::string hex2(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02X", v & 0xFF);
  return b;
}

// "" when equal, else where the two first differ.
std::string first_difference(const Bytes& a, const Bytes& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] != b[i]) {
      return "byte " + std::to_string(i) + ": " + hex2(a[i]) + " written as " + hex2(b[i]) +
             " (sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) + ")";
    }
  }
  if (a.size() != b.size()) {
    return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
  }
  return "";
}

// j, then w of its document: the same bytes, and w says nothing but its end.
void expect_round_trip(const std::string& name, const Bytes& dump) {
  SCOPED_TRACE(name);
  const int blocks = messages_in(dump);
  // The input is in device form: the check passes it.
  const RunResult checked = run_bytes(dump, "c");
  ASSERT_EQ(checked.out, clean_check(blocks));
  const std::string document = document_of(dump);
  ASSERT_TRUE(document.ends_with("}\n"));
  EXPECT_EQ(document.find("\"normalised\""), std::string::npos);
  EXPECT_EQ(document.find("\"findings\""), std::string::npos);
  const Written w = write_document(document);
  ASSERT_EQ(w.status, 0) << w.err;
  EXPECT_EQ(w.err, end_of_run(blocks));
  EXPECT_EQ(first_difference(dump, w.dump), "");
}

// ---- Dumps -----------------------------------------------------------------------------

SongHeader song_in(Nibbles form, SongHeader h = SongHeader()) {
  h.ascii_tempo = form == Nibbles::kAscii;
  return h;
}

SongHeader empty_song(Nibbles form) {
  SongHeader h;
  h.voices = {31, 31, 31, 31, 31, 31, 31, 31};
  return song_in(form, h);
}

// Eight song headers and the setup block, every nibble pair in one form.
DumpBuilder full_lead(Nibbles form = Nibbles::kRaw, const SongHeader& first = SongHeader(),
                      const SetupBlock& setup = SetupBlock(), uint8_t device = 0,
                      uint8_t format = 0x7E) {
  DumpBuilder b;
  b.form(device, format).block("SS", song_header_payload(song_in(form, first)));
  for (int song = 2; song <= 8; ++song) b.block("SS", song_header_payload(empty_song(form)));
  return b.block("SS", setup_payload(setup));
}

Bytes full_dump(const EventStream& s, Nibbles form = Nibbles::kRaw) {
  return full_lead(form).sequence(s, form).build();
}

Bytes hq_dump(const EventStream& s) {
  return DumpBuilder().sequence(s, Nibbles::kRaw, "HQ").build();
}

// A pattern with all four tracks, each with a few events, and a song track:
// the stream most of the generated dumps carry.
EventStream small_stream() {
  EventStream s;
  s.pattern(PatternHeader()).track(0).raw({0xFA, 0x00, 0x00, 0xC5, 0x3C, 0x40, 0x98});
  s.track_end().track(1).raw({0xD1, 0x05, 0x40, 0x50, 0xA1, 0x10}).track_end();
  s.track(2).raw({0xFB, 0x07, 0x64, 0xFE, 0x48, 0xCB, 0x24, 0x60}).track_end();
  s.track(3).raw({0xC2, 0x24, 0x64, 0x8C, 0xC2, 0x2A, 0x50}).track_end().pattern_end();
  s.song_track(0, 0).raw({0xE0, 0xFC, 0x05, 0xF9, 0x01, 0xF5, 0x02, 0xFD, 0x01, 0x00});
  s.raw({0xC8, 0x3C, 0x40, 0x98}).track_end();
  return s;
}

// The stream with the byte at `index` replaced (a track code, a name byte).
EventStream with_byte(const EventStream& s, size_t index, uint8_t value) {
  Bytes d = s.data();
  d[index] = value;
  return EventStream().raw(d);
}

TEST(DumpRoundTrip, GeneratedDumpsOfEveryKind) {
  SongHeader odd;  // every value but the tempo at most 7F, beats that print M_ERR, many runs
  odd.tempo = 255;
  odd.voices = {34, 0, 33, 7, 31, 30, 16, 127};
  odd.pitch_bend = {0, 127, 1, 64, 63, 65, 2};
  odd.volume = {0, 1, 2, 3, 127, 126, 64, 32};
  odd.pan = {3, 2, 1, 0, 127, 4, 5, 6};
  for (int m = 0; m < 299; ++m) odd.measures[m] = static_cast<uint8_t>(m % 128);
  SetupBlock setup56;  // the other end marker, and bytes after it
  setup56.end_marker = 0x38;
  setup56.click_low = 0x7F;
  setup56.click_high = 0x7F;
  SetupBlock full_list;  // a pattern sequence that fills the payload: no end marker
  full_list.sequence = Bytes(501, 0x03);
  full_list.end_marker = 0;
  SetupBlock empty_list;
  empty_list.sequence.clear();

  struct Case {
    std::string name;
    Bytes dump;
  };
  std::vector<Case> cases = {
      {"the example", example_dump()},
      {"a benchmark dump", full_lead().sequence(bench_stream(bench_data_bytes(0.3))).build()},
      {"a full dump, raw nibbles", full_dump(small_stream())},
      {"a full dump, ASCII nibbles", full_dump(small_stream(), Nibbles::kAscii)},
      {"device 5",
       full_lead(Nibbles::kRaw, SongHeader(), SetupBlock(), 5).sequence(small_stream()).build()},
      {"device 15, format 0A", full_lead(Nibbles::kAscii, SongHeader(), SetupBlock(), 15, 0x0A)
                                   .sequence(small_stream(), Nibbles::kAscii)
                                   .build()},
      {"format 0A", full_lead(Nibbles::kRaw, SongHeader(), SetupBlock(), 0, 0x0A)
                        .sequence(small_stream())
                        .build()},
      {"song header values and a map of 299 runs", full_lead(Nibbles::kRaw, odd).build()},
      {"end marker 56",
       full_lead(Nibbles::kRaw, SongHeader(), setup56).sequence(small_stream()).build()},
      {"a pattern sequence without end marker",
       full_lead(Nibbles::kRaw, SongHeader(), full_list).build()},
      {"an empty pattern sequence", full_lead(Nibbles::kRaw, SongHeader(), empty_list).build()},
      {"a full dump of three song headers",
       DumpBuilder()
           .block("SS", song_header_payload(SongHeader()))
           .block("SS", song_header_payload(empty_song(Nibbles::kRaw)))
           .block("SS", song_header_payload(odd))
           .build()},
      {"song headers and setup alone", full_lead().build()},
      {"a song data dump, raw", DumpBuilder()
                                    .block("SQ", song_header_payload(SongHeader(), 332))
                                    .block("SQ", song_header_payload(odd, 332))
                                    .sequence(small_stream(), Nibbles::kRaw, "HQ")
                                    .build()},
      {"a song data dump, ASCII, device 9",
       DumpBuilder()
           .form(9, 0x7E)
           .block("SQ", song_header_payload(song_in(Nibbles::kAscii), 332))
           .sequence(small_stream(), Nibbles::kAscii, "HQ")
           .build()},
      {"a song data dump, format 0A", DumpBuilder()
                                          .form(3, 0x0A)
                                          .block("SQ", song_header_payload(SongHeader(), 332))
                                          .sequence(small_stream(), Nibbles::kRaw, "HQ")
                                          .build()},
      {"song headers of a song data dump alone",
       DumpBuilder().block("SQ", song_header_payload(odd, 332)).build()},
      {"sequence blocks of a song data dump alone", hq_dump(small_stream())},
  };
  // Bytes after the song header's map, in a 512-byte block.
  Bytes rest = song_header_payload(SongHeader());
  rest[332] = 0x01;
  rest[400] = 0x7F;
  rest[511] = 0x05;
  cases.push_back({"bytes after the map", DumpBuilder().block("SS", rest).build()});
  // A song data dump's song header with every byte set.
  Bytes sq = song_header_payload(odd, 332);
  cases.push_back({"a song data dump's header", DumpBuilder().block("SQ", sq).build()});
  // Bytes after the setup's end marker.
  Bytes setup_rest = setup_payload(SetupBlock());
  setup_rest[20] = 0x11;
  setup_rest[511] = 0x7F;
  {
    DumpBuilder b;
    b.block("SS", song_header_payload(SongHeader()));
    for (int song = 2; song <= 8; ++song)
      b.block("SS", song_header_payload(empty_song(Nibbles::kRaw)));
    cases.push_back(
        {"bytes after the end marker", b.block("SS", setup_rest).sequence(small_stream()).build()});
  }
  // Pattern header fields of every kind: another number, beat, name bytes
  // outside the printable characters, a track code other than 0.
  {
    PatternHeader h;
    h.number = 99;
    h.beat_num = 15;
    h.beat_den = 16;
    h.bars = 127;
    h.name = std::string(
        "\x01"
        "AB\x7F"
        "CD\"\\",
        8);
    h.voices = {34, 0, 127, 31};
    h.unknown = {0, 0x7F, 0x80, 0xFF, 0xFE, 0x01};
    h.tempo = 255;
    EventStream s;
    s.pattern(h).track(1).raw({0xC5, 0x3C, 0x40}).track_end().pattern_end();
    cases.push_back({"pattern header fields", full_dump(with_byte(s, 33, 0x05))});
    PatternHeader quoted;
    quoted.name = "A\"B\\C~ D";
    EventStream q;
    q.pattern(quoted).pattern_end().pattern(PatternHeader()).track(3).track_end().pattern_end();
    cases.push_back({"a name with quote and backslash, a pattern without tracks", full_dump(q)});
  }
  // Every event form, in its shortest form and in forms that carry "bytes".
  {
    EventStream s;
    s.song_track(15, 15).raw({0x80, 0x9F, 0xA0, 0x20, 0xBF, 0x7F, 0xC0, 0x00, 0x00, 0xCF,
                              0x7F, 0x7F, 0xD0, 0x10, 0x00, 0x00, 0xDF, 0x7F, 0x7F, 0x7F});
    s.raw({0xE0, 0xEF, 0xF5, 0x00, 0xF5, 0x7F, 0xF9, 0x00, 0xF9, 0x7F, 0xFA, 0x0B,
           0x13, 0xFB, 0x00, 0x00, 0xFB, 0x7F, 0x7F, 0xFC, 0x00, 0xFC, 0x7F, 0xFD,
           0x00, 0x00, 0xFD, 0x7F, 0x7F, 0xFE, 0x00, 0xFE, 0x7F, 0xF8, 0xF8, 0xF8});
    // Long forms of short values, and bits outside the fields.
    s.raw({0xA0, 0x05, 0xA0, 0x85, 0xD0, 0x00, 0x3C, 0x40, 0xD0, 0x8F, 0xBC,
           0xC0, 0xC5, 0xBC, 0xC0, 0xF5, 0x82, 0xF9, 0x81, 0xFA, 0xF0, 0xE0,
           0xFB, 0x87, 0xE4, 0xFC, 0x9E, 0xFD, 0x81, 0x80, 0xFE, 0xC8, 0xF0});
    s.raw({0x12, 0xC5, 0x3C, 0x40, 0x98}).track_end();  // a track start inside: raw from there
    cases.push_back({"every event form", full_dump(s)});
  }
  // F8 where it can stand: at the start, between items, between the header
  // and the first track, between tracks, before the pattern end, inside a
  // track, and padding of more than a block.
  {
    EventStream s;
    s.raw({0xF8, 0xF8, 0xF8}).pattern(PatternHeader()).raw({0xF8}).track(0);
    s.raw({0xC5, 0x3C, 0x40, 0xF8, 0xF8, 0x98}).track_end().raw({0xF8, 0xF8}).track(2);
    s.track_end().raw({0xF8}).pattern_end().raw({0xF8, 0xF8, 0xF8, 0xF8});
    s.song_track(0, 1).raw({0xF8, 0xC5, 0x3C, 0x40}).track_end();
    s.fill_to(s.size() + 300);
    cases.push_back({"F8 everywhere", full_dump(s)});
    EventStream exact;  // the stream ends on the last byte of its block: no padding
    exact.song_track(0, 0).fill_to(255).track_end();
    cases.push_back({"a stream that fills its block", full_dump(exact)});
    EventStream only_f8;
    only_f8.fill_to(600);
    cases.push_back({"a stream of F8 alone", full_dump(only_f8)});
  }
  for (const Case& c : cases) expect_round_trip(c.name, c.dump);
}

// The raw items: every stretch of the stream that is no pattern, song track
// or F8 run, listed event by event and written as listed.
TEST(DumpRoundTrip, RawItemsOfEveryKind) {
  struct Case {
    std::string name;
    EventStream stream;
  };
  std::vector<Case> cases;
  auto add = [&](const std::string& name, const EventStream& s) { cases.push_back({name, s}); };
  {
    EventStream s;
    s.raw({0xC5, 0x3C, 0x40, 0x98, 0xF8, 0xF8, 0xFC, 0x05}).song_track(0, 0).track_end();
    add("events before the first section", s);
  }
  {
    EventStream s;
    s.song_track(0, 0).track_end().raw({0xC5, 0x3C, 0x40, 0xE3}).song_track(1, 2).track_end();
    add("events between sections", s);
  }
  {
    EventStream s;
    s.pattern(PatternHeader()).skewed_track(0, 2).raw({0xC5, 0x3C, 0x40}).track_end();
    s.pattern_end().song_track(0, 0).track_end();
    add("a track start matching no pointer", s);
  }
  {
    EventStream s;  // C1's pointer finds its track; RT's finds none
    s.pattern(PatternHeader()).track(0).raw({0xC5, 0x3C, 0x40}).track_end().pattern_end();
    Bytes d = s.data();
    d[19] = 0x00;
    d[20] = 0x40;
    add("a pointer finding no track", EventStream().raw(d));
  }
  {
    EventStream s;
    s.pattern(PatternHeader()).track(0).track_end().raw({0xC5, 0x3C, 0x40}).track(1);
    s.track_end().pattern_end();
    add("a musical event between the tracks", s);
  }
  {
    EventStream s;
    s.raw({0xF8, 0xF2, 0xF8, 0xF8, 0xF1, 0xF2}).song_track(0, 0).raw({0xF1, 0xF3});
    s.fill_to(40).track_end();
    add("structural events where none is expected", s);
  }
  {
    EventStream s;
    s.pattern(PatternHeader()).track(0).raw({0xC5, 0x3C, 0x40}).pattern(PatternHeader());
    s.track(1).track_end().pattern_end();
    add("a pattern header inside a pattern", s);
  }
  {
    EventStream s;
    s.song_track(0, 0).raw({0xC5, 0x3C, 0x40, 0x98});
    add("a song track the stream ends inside", s);
  }
  {
    EventStream s;
    s.pattern(PatternHeader()).track(0).raw({0xC5, 0x3C, 0x40}).track_end();
    add("a pattern the stream ends inside", s);
  }
  for (int have = 1; have <= 3; ++have) {
    EventStream s;  // the stream ends inside a long note at the very end of the last block
    s.song_track(0, 0).track_end().fill_to(512 - static_cast<size_t>(have));
    const Bytes note = {0xD1, 0x05, 0x3C};
    s.raw(Bytes(note.begin(), note.begin() + have));
    add("an unfinished event of " + std::to_string(have) + " bytes", s);
  }
  {
    // The track start meets the position of an empty pointer's entry (FEFE
    // and 13 for each block header since the pattern header).
    EventStream s;
    s.fill_to(29128).pattern(PatternHeader()).fill_to(29288).track(1).raw({0xC5, 0x3C, 0x40});
    s.track_end().pattern_end();
    add("a track start matched only through an empty pointer", s);
  }
  for (const Case& c : cases) {
    const Bytes dump = full_dump(c.stream);
    EXPECT_NE(document_of(dump).find("\"raw\": ["), std::string::npos) << c.name;
    expect_round_trip(c.name, dump);
  }
}

// Events cut by a block boundary: every event of two to four bytes, cut at
// every place, inside a song track and inside a pattern track; track starts
// whose F0 is the last byte of a block; a pattern header at the last place
// it fits; and all of it again past 64 KB, where positions wrap.
TEST(DumpRoundTrip, EventsCutAtEveryBlockBoundary) {
  const std::vector<Bytes> events = {
      {0xA5, 0x12},
      {0xF5, 0x02},
      {0xF9, 0x03},
      {0xFC, 0x1E},
      {0xFE, 0x48},
      {0xA0, 0x05},
      {0xFC, 0x9E},
      {0xC5, 0x3C, 0x40},
      {0xFA, 0x09, 0x02},
      {0xFB, 0x07, 0x64},
      {0xFD, 0x01, 0x00},
      {0xC5, 0xBC, 0xC0},
      {0xD1, 0x05, 0x3C, 0x40},
      {0xD0, 0x00, 0x3C, 0x40},
  };
  for (size_t block : {size_t{1}, size_t{130}}) {  // the second past 64 KB
    const size_t boundary = 256 * block;
    for (const Bytes& e : events) {
      for (size_t cut = 1; cut < e.size(); ++cut) {
        const std::string name = "event " + hex2(e[0]) + " cut after " + std::to_string(cut) +
                                 " bytes at data byte " + std::to_string(boundary);
        EventStream song;
        song.fill_to(boundary - cut - 3).song_track(0, 0).raw({0x98}).raw(e).raw({0x8C});
        song.track_end();
        expect_round_trip(name + ", song track", full_dump(song));
        EventStream pattern;  // the pattern's second track holds the cut event
        pattern.fill_to(boundary - 64).pattern(PatternHeader()).track(0).track_end();
        pattern.fill_to(boundary - cut - 2).track(2).raw(e).raw({0x8C}).track_end();
        pattern.track(3).track_end().pattern_end();
        expect_round_trip(name + ", pattern track", full_dump(pattern));
      }
    }
    for (size_t f0_at : {boundary - 2, boundary - 1, boundary}) {
      const std::string name = "track start at data byte " + std::to_string(f0_at);
      EventStream song;
      song.fill_to(f0_at).song_track(0, 3).raw({0xC5, 0x3C, 0x40}).track_end();
      expect_round_trip(name + ", song track", full_dump(song));
      EventStream pattern;  // C1 at the boundary, BS and RT one and two blocks on
      pattern.fill_to(boundary - 40).pattern(PatternHeader()).fill_to(f0_at).track(0);
      pattern.raw({0xC5, 0x3C, 0x40}).track_end().fill_to(f0_at + 256).track(2).track_end();
      pattern.fill_to(f0_at + 512).track(3).raw({0xC2, 0x24, 0x64}).track_end().pattern_end();
      expect_round_trip(name + ", pattern track", full_dump(pattern));
    }
    {
      EventStream s;  // a header at the last place it fits, after F8 and after a track end
      s.fill_to(boundary - 32).pattern(PatternHeader()).track(0).track_end().pattern_end();
      s.song_track(0, 0).fill_to(boundary + 256 - 33).track_end();
      s.pattern(PatternHeader()).track(1).raw({0xC5, 0x3C, 0x40}).track_end().pattern_end();
      expect_round_trip("pattern headers at the last place at " + std::to_string(boundary),
                        full_dump(s));
      EventStream raw;  // a raw item's pattern header there
      raw.fill_to(boundary - 32).pattern(PatternHeader()).skewed_track(0, 1).track_end();
      raw.pattern_end();
      expect_round_trip("a raw pattern header at the last place at " + std::to_string(boundary),
                        full_dump(raw));
    }
  }
}

// Past 64 KB: positions and the listing's time wrap, "at" does not.
TEST(DumpRoundTrip, ADumpPast64Kilobytes) {
  EventStream s;
  s.song_track(0, 0);
  for (int i = 0; i < 20; ++i) s.raw({0xBF, 0x7F, 0xC5, 0x3C, 0x40});  // 81900 ticks
  s.track_end();
  for (int p = 0; p < 70; ++p) {  // a pattern every two blocks, its RT one block on
    PatternHeader h;
    h.number = static_cast<uint8_t>(p % 100);
    s.fill_to(512 * static_cast<size_t>(p + 1) + static_cast<size_t>(p * 37 % 200));
    s.pattern(h).track(0).raw({0xC5, 0x3C, 0x40, 0x98}).track_end();
    s.fill_to(s.size() + 230).track(3).raw({0xC2, 0x24, 0x64}).track_end().pattern_end();
  }
  const Bytes dump = full_dump(s);
  ASSERT_GT(dump.size(), 65536u);
  expect_round_trip("past 64 KB, full dump", dump);
  expect_round_trip("past 64 KB, song data dump", hq_dump(s));
}

}  // namespace

namespace {

// ---- Only the edit ---------------------------------------------------------------------

// The dump the edits start from: a full dump, raw nibbles. Its stream, by
// data byte:
//   0    pattern 1 (4/4, 2 bars, "PATTERN1"): C1 at 32, BS at 52, RT at 66, its end at 79
//   80   song 1 track 1: channel, program, 180 notes of a delta each, its end at 805
//   806  an F8 run of `run` bytes
//   806 + run = h2: pattern 2 (3/4, 8 bars, "BALLAD 2"): C1 at h2 + 32, BS at h2 + 154
//   h2 + 166: an F8 run of 233 bytes, then song 1 track 2 (11 bytes)
// With a run of 62, pattern 2 starts at 868, its BS track at 1022 (2 before
// the end of block 13) and the stream ends 2 bytes before the end of block 14.
constexpr size_t kRun = 62;

EventStream edit_stream(size_t run) {
  EventStream s;
  s.pattern(PatternHeader()).track(0);
  s.raw({0xC5, 0x3C, 0x40, 0x98, 0xCF, 0x40, 0x50, 0x98, 0xD0, 0x10, 0x43, 0x60, 0x98});
  s.raw({0xC5, 0x48, 0x40, 0x98}).track_end();
  s.track(2).raw({0xFB, 0x07, 0x64, 0xCB, 0x24, 0x60, 0xA0, 0x30, 0xCB, 0x2B, 0x60}).track_end();
  s.track(3).raw({0xC2, 0x24, 0x64, 0xC2, 0x2A, 0x50, 0x8C, 0xC2, 0x2A, 0x50}).track_end();
  s.pattern_end();
  s.song_track(0, 0).raw({0xE0, 0xFC, 0x05});
  for (int i = 0; i < 180; ++i) s.raw({0xC5, static_cast<uint8_t>(0x3C + i % 12), 0x40, 0x8C});
  s.track_end().fill_to(806 + run);
  PatternHeader p2;
  p2.number = 2;
  p2.beat_num = 3;
  p2.bars = 8;
  p2.name = "BALLAD 2";
  p2.voices = {2, 31, 16, 30};
  p2.tempo = 72;
  s.pattern(p2).track(0);
  for (int i = 0; i < 29; ++i) s.raw({0xC5, static_cast<uint8_t>(0x30 + i), 0x40, 0x98});
  s.raw({0xC5, 0x3C, 0x40}).track_end();
  s.track(2).raw({0xC5, 0x24, 0x40, 0xA0, 0x30, 0xC5, 0x2B, 0x40}).track_end().pattern_end();
  s.fill_to(s.size() + 233).song_track(0, 1).raw({0xE1, 0xC8, 0x3C, 0x40, 0x98, 0xC8, 0x43, 0x40});
  return s.track_end();
}

Bytes edit_dump(size_t run) {
  SongHeader song1;
  song1.tempo = 132;
  song1.voices = {5, 9, 13, 22, 6, 26, 14, 30};
  song1.pan = {0, 1, 2, 1, 0, 2, 1, 1};
  for (int m = 8; m < 299; ++m) song1.measures[m] = 20;  // 3/4 from measure 9
  return full_lead(Nibbles::kRaw, song1).sequence(edit_stream(run)).build();
}

// Where data byte k of the stream of a full dump is counted: 16 before the
// first payload, 529 counted bytes a block (the F7 is not counted).
long position(size_t k) {
  return 16 + static_cast<long>(9 + k / 256) * 529 + 2 * static_cast<long>(k % 256);
}

// A track pointer: the distance from the F3 at h to the F0 at f0 plus 2 for
// each block boundary between them; an F0 that is the last byte of its block
// counts from the next one.
unsigned pointer_value(size_t h, size_t f0) {
  const size_t start = f0 % 256 == 255 ? f0 + 1 : f0;
  return static_cast<unsigned>(start - h + 2 * (start / 256 - h / 256));
}

// The plain listing's pointer line, "%s = %04Xh " and "(   %04Xh    )" with
// the pattern's position plus twice the pointer.
std::string pointer_line(const char* track, size_t h, size_t f0) {
  const unsigned v = pointer_value(h, f0);
  char b[64];
  std::snprintf(b, sizeof b, "POINTER %s = %04Xh (   %04lXh    )", track, v,
                (position(h) + 2 * static_cast<long>(v)) & 0xFFFF);
  return b;
}

// The line prefix of the all-information listing for data byte k.
std::string prefix_of(size_t k) {
  char b[32];
  std::snprintf(b, sizeof b, "%03zu,%04lX : ", 10 + k / 256, position(k) & 0xFFFF);
  return b;
}

// A listing line to change: the first line equal to `old_line` at or after
// the first line equal to `anchor` (the start when empty), replaced by
// `new_lines` (none: removed; the old line first: lines inserted after it).
struct Change {
  std::string anchor;
  std::string old_line;
  std::vector<std::string> new_lines;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
    lines.push_back(text.substr(at, nl - at));
  }
  lines.push_back(text.substr(at));
  return lines;
}

std::vector<std::string> changed(const std::string& listing, const std::vector<Change>& changes) {
  std::vector<std::string> lines = lines_of(listing);
  for (const Change& c : changes) {
    size_t i = 0;
    if (!c.anchor.empty()) {
      while (i < lines.size() && lines[i] != c.anchor) ++i;
      if (i == lines.size()) ADD_FAILURE() << "no line \"" << c.anchor << "\"";
    }
    while (i < lines.size() && lines[i] != c.old_line) ++i;
    if (i == lines.size()) {
      ADD_FAILURE() << "no line \"" << c.old_line << "\" after \"" << c.anchor << "\"";
      continue;
    }
    lines.erase(lines.begin() + static_cast<long>(i));
    lines.insert(lines.begin() + static_cast<long>(i), c.new_lines.begin(), c.new_lines.end());
  }
  return lines;
}

// "" when equal, else the first lines that differ.
std::string line_difference(const std::vector<std::string>& want,
                            const std::vector<std::string>& got) {
  size_t i = 0;
  while (i < want.size() && i < got.size() && want[i] == got[i]) ++i;
  if (i == want.size() && i == got.size()) return "";
  std::string s = "from line " + std::to_string(i + 1) + "\nexpected:\n";
  for (size_t k = i; k < want.size() && k < i + 4; ++k) s += "  [" + want[k] + "]\n";
  s += "listed:\n";
  for (size_t k = i; k < got.size() && k < i + 4; ++k) s += "  [" + got[k] + "]\n";
  return s;
}

// Offsets in the file of a payload byte of block b (from 0), and of a data
// byte of the stream (both its raw bytes).
constexpr size_t kMessage = 530;
std::vector<size_t> payload_at(size_t block, size_t offset) {
  return {block * kMessage + 16 + offset};
}
std::vector<size_t> data_at(size_t k) {
  const size_t at = (9 + k / 256) * kMessage + 16 + 2 * (k % 256);
  return {at, at + 1};
}

// The data bytes of the sequence blocks of a full dump with raw nibbles.
Bytes stream_of(const Bytes& dump) {
  Bytes data;
  for (size_t m = 9 * kMessage; m + kMessage <= dump.size(); m += kMessage) {
    for (size_t i = 0; i < 256; ++i) {
      data.push_back(static_cast<uint8_t>(dump[m + 16 + 2 * i] << 4 | dump[m + 17 + 2 * i]));
    }
  }
  return data;
}

void set_pointer(Bytes& data, size_t h, int track, size_t f0) {
  const unsigned v = pointer_value(h, f0);
  data[h + 13 + 2 * static_cast<size_t>(track)] = static_cast<uint8_t>(v >> 8);
  data[h + 14 + 2 * static_cast<size_t>(track)] = static_cast<uint8_t>(v & 0xFF);
}

// The stream up to its last byte that is not F8, then F8 to fill its block.
void refill(Bytes& data) {
  while (!data.empty() && data.back() == 0xF8) data.pop_back();
  data.resize((data.size() + 255) / 256 * 256, 0xF8);
}

// The document without what w computes: deltas of tracks and the padding.
ordered_json without_deltas(ordered_json doc) {
  doc.erase("padding");
  auto strip = [](ordered_json& track) {
    ordered_json kept = ordered_json::array();
    for (ordered_json& e : track["events"]) {
      if (!e.contains("delta")) kept.push_back(e);
    }
    track["events"] = kept;
  };
  for (ordered_json& item : doc["sequence"]) {
    if (item.contains("tracks")) {
      for (ordered_json& t : item["tracks"]) {
        if (t.contains("events")) strip(t);
      }
    } else if (item.contains("events")) {
      strip(item);
    }
  }
  return doc;
}

std::vector<size_t> operator+(std::vector<size_t> a, const std::vector<size_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Edit {
  Edit(std::string name_, std::function<void(ordered_json&)> apply_,
       std::vector<Change> plain_ = {}, std::vector<Change> all_ = {},
       std::vector<std::vector<size_t>> values_ = {})
      : name(std::move(name_)),
        apply(std::move(apply_)),
        plain(std::move(plain_)),
        all(std::move(all_)),
        values(std::move(values_)) {}
  std::string name;
  std::function<void(ordered_json&)> apply;
  std::vector<Change> plain;  // the plain listing's changes
  std::vector<Change> all;    // the all-information listing's, where given
  // An edit that keeps every event's length: the bytes of each changed value
  // (at least one of each differs; nothing else does but their checksums).
  std::vector<std::vector<size_t>> values;
  int blocks = 14;
  size_t run = kRun;            // the fixture's F8 run before pattern 2
  std::function<Bytes()> dump;  // another fixture than edit_dump(run)
  std::string said;             // what w says before its end
  // The document of the result, where it is not the edited one.
  std::function<void(ordered_json&)> rewritten;
  std::function<void(Bytes&)> stream;  // the stream expected, made from the original's
};

const char* const kSong1 = "        *** SONG HEADER 1 ***";
const char* const kPattern1 = " *** PATTERN HEADER 01 ***";
const char* const kPattern2 = " *** PATTERN HEADER 02 ***";
const char* const kSetup = "*** SETUP DATA 9 ***";

// Pattern 2's pointer lines when its header moves from h to h + shift.
std::vector<Change> pattern2_moved(size_t h, long shift) {
  const size_t h2 = static_cast<size_t>(static_cast<long>(h) + shift);
  return {{kPattern2, pointer_line("C1", h, h + 32), {pointer_line("C1", h2, h2 + 32)}},
          {kPattern2, pointer_line("BS", h, h + 154), {pointer_line("BS", h2, h2 + 154)}}};
}

std::vector<Edit> edits() {
  const std::string pb = "|   064 |   064 |   064 |   064 |   064 |   064 |   064 |   -   | PB";
  std::vector<Edit> e;
  // ---- Song 1 (block 1): payload bytes as stored, the tempo as a nibble pair.
  e.push_back({"song tempo",
               [](ordered_json& d) { d["songs"][0]["tempo"] = 140; },
               {{kSong1, "TEMPO = 132", {"TEMPO = 140"}}},
               {},
               {payload_at(0, 0) + payload_at(0, 1)}});
  e.push_back({"song voice",
               [](ordered_json& d) { d["songs"][0]["voices"][3] = 16; },
               {{kSong1,
                 "TRK 3  = ( 13 ) Jazz Bass     TRK 4  = ( 22 ) SynStrinPD    ",
                 {"TRK 3  = ( 13 ) Jazz Bass     TRK 4  = ( 16 ) Syn  Bass     "}}},
               {},
               {payload_at(0, 2 + 3)}});
  e.push_back(
      {"song pitch bend",
       [](ordered_json& d) { d["songs"][0]["bend"][6] = 60; },
       {{kSong1, pb, {"|   064 |   064 |   064 |   064 |   064 |   064 |   060 |   -   | PB"}}},
       {},
       {payload_at(0, 10 + 6)}});
  e.push_back({"song volume",
               [](ordered_json& d) { d["songs"][0]["volume"][7] = 100; },
               {{kSong1,
                 "|   100 |   100 |   100 |   100 |   090 |   090 |   110 |   127 | VOL",
                 {"|   100 |   100 |   100 |   100 |   090 |   090 |   110 |   100 | VOL"}}},
               {},
               {payload_at(0, 17 + 7)}});
  e.push_back({"song pan",
               [](ordered_json& d) { d["songs"][0]["pan"][0] = 2; },
               {{kSong1,
                 "| L     |   C   |     R |   C   | L     |     R |   C   |   C   | PAN",
                 {"|     R |   C   |     R |   C   | L     |     R |   C   |   C   | PAN"}}},
               {},
               {payload_at(0, 25)}});
  {
    // Measures 9 to 16 in 6/8: 8 x (6 - 1) + 16 / 8 = 42.
    std::vector<std::vector<size_t>> map;
    for (size_t m = 9; m <= 16; ++m) map.push_back(payload_at(0, 33 + m - 1));
    e.push_back(
        {"song measures",
         [](ordered_json& d) {
           ordered_json& runs = d["songs"][0]["measures"];
           runs[1]["from"] = 17;
           runs.insert(runs.begin() + 1,
                       ordered_json::parse(R"({"from": 9, "to": 16, "beat": "6/8"})"));
         },
         {{kSong1,
           "        3/ 4 = mesure ( 009 ) - ( 299 )",
           {"        6/ 8 = mesure ( 009 ) - ( 016 )", "        3/ 4 = mesure ( 017 ) - ( 299 )"}}},
         {},
         map});
  }
  e.push_back({"song bytes after the map",
               [](ordered_json& d) { d["songs"][0]["rest"] = "01 02"; },
               {},
               {},
               {payload_at(0, 332), payload_at(0, 333)}});
  // ---- The setup (block 9): "%s = %02X      ( %d )", the click "%04X    ( %d )".
  struct SetupField {
    const char* key;
    int value;
    size_t offset;
    std::string old_line, new_line;
  };
  const SetupField fields[] = {
      {"click", 0x0567, 0, "Click Condition = 1234    ( 4660 )",
       "Click Condition = 0567    ( 1383 )"},
      {"clock", 3, 2, "Clock Condition = 01      ( 1 )", "Clock Condition = 03      ( 3 )"},
      {"song_rec_type", 0, 3, "SONG REC TYPE = 02      ( 2 )", "SONG REC TYPE = 00      ( 0 )"},
      {"pattern_rec_type", 1, 4, "PATTERN REC TYPE = 03      ( 3 )",
       "PATTERN REC TYPE = 01      ( 1 )"},
      {"midi_control", 2, 5, "MIDI CONTROL = 04      ( 4 )", "MIDI CONTROL = 02      ( 2 )"},
      {"transpose", 12, 6, "TRANSPOSE    = 05      ( 5 )", "TRANSPOSE    = 0C      ( 12 )"},
      {"song_rec_channel", 15, 7, "SONG REC CH = 06      ( 6 )", "SONG REC CH = 0F      ( 15 )"},
      {"pattern_rec_channel", 0, 8, "PATTERN REC CH = 07      ( 7 )",
       "PATTERN REC CH = 00      ( 0 )"},
      {"current_track", 3, 9, "CURRENT TRACK = 08      ( 8 )", "CURRENT TRACK = 03      ( 3 )"},
      {"pattern_number", 99, 10, "PATTERN NUMBER = 09      ( 9 )",
       "PATTERN NUMBER = 63      ( 99 )"},
  };
  for (const SetupField& f : fields) {
    std::vector<std::vector<size_t>> values = {payload_at(8, f.offset)};
    if (f.offset == 0) values = {payload_at(8, 0), payload_at(8, 1)};  // 67 05 for 34 12
    const std::string key = f.key;
    const int value = f.value;
    e.push_back({std::string("setup ") + f.key,
                 [key, value](ordered_json& d) { d["setup"][key] = value; },
                 {{kSetup, f.old_line, {f.new_line}}},
                 {},
                 values});
  }
  e.push_back({"setup pattern sequence entry",
               [](ordered_json& d) { d["setup"]["pattern_sequence"][2] = 5; },
               {{kSetup, "PATTERN SEQ(3) = 02      ( 2 )", {"PATTERN SEQ(3) = 05      ( 5 )"}}},
               {},
               {payload_at(8, 13)}});
  // One more entry: the end marker moves one byte on; each entry's line
  // follows an empty one.
  e.push_back({"setup pattern sequence, one more entry",
               [](ordered_json& d) { d["setup"]["pattern_sequence"].push_back(3); },
               {{kSetup,
                 "PATTERN SEQ(3) = 02      ( 2 )",
                 {"PATTERN SEQ(3) = 02      ( 2 )", "", "PATTERN SEQ(4) = 03      ( 3 )"}}},
               {},
               {payload_at(8, 14), payload_at(8, 15)}});
  e.push_back({"setup end marker",
               [](ordered_json& d) { d["setup"]["end_marker"] = 56; },
               {},
               {},
               {payload_at(8, 14)}});
  e.push_back({"setup bytes after the end marker",
               [](ordered_json& d) { d["setup"]["rest"] = "7F"; },
               {},
               {},
               {payload_at(8, 15)}});
  // ---- Pattern 1, its header at data byte 0.
  {
    std::vector<std::vector<size_t>> name;
    for (size_t k = 5; k <= 12; ++k) name.push_back(data_at(k));
    e.push_back({"pattern name",
                 [](ordered_json& d) { d["sequence"][0]["name"] = "GROOVE 9"; },
                 {{kPattern1, "NAME = PATTERN1", {"NAME = GROOVE 9"}}},
                 {},
                 name});
  }
  e.push_back(
      {"pattern voice",
       [](ordered_json& d) { d["sequence"][0]["voices"][2] = 16; },
       {{kPattern1, "VOICE BS = 13    ( Jazz Bass     )", {"VOICE BS = 16    ( Syn  Bass     )"}}},
       {},
       {data_at(23)}});
  e.push_back({"pattern tempo",
               [](ordered_json& d) { d["sequence"][0]["tempo"] = 96; },
               {{kPattern1, "TEMPO = 120", {"TEMPO = 96"}}},
               {},
               {data_at(31)}});
  e.push_back({"pattern beat",
               [](ordered_json& d) { d["sequence"][0]["beat"][0] = 3; },
               {{kPattern1, "BEAT = 4 / 4", {"BEAT = 3 / 4"}}},
               {},
               {data_at(2)}});
  e.push_back({"pattern bars",
               [](ordered_json& d) { d["sequence"][0]["bars"] = 4; },
               {{kPattern1, "BARS = 2", {"BARS = 4"}}},
               {},
               {data_at(4)}});
  // ---- Notes of pattern 1's C1: C5 3C 40 at 34, CF 40 50 at 38 (gate 15),
  // D0 10 43 60 at 42 (gate 16), a delta 98 after each.
  auto c1 = [](ordered_json& d, int event) -> ordered_json& {
    return d["sequence"][0]["tracks"][0]["events"][event];
  };
  const std::string first_note = " 001-1-00    C3   G005     V064";
  e.push_back({"note pitch",
               [c1](ordered_json& d) { c1(d, 0)["note"] = 62; },
               {{"TRACK C1 START", first_note, {" 001-1-00    D3   G005     V064"}}},
               {},
               {data_at(35)}});
  e.push_back({"note velocity",
               [c1](ordered_json& d) { c1(d, 0)["velocity"] = 100; },
               {{"TRACK C1 START", first_note, {" 001-1-00    C3   G005     V100"}}},
               {},
               {data_at(36)}});
  e.push_back({"note gate within the short form",
               [c1](ordered_json& d) { c1(d, 0)["gate"] = 9; },
               {{"TRACK C1 START", first_note, {" 001-1-00    C3   G009     V064"}}},
               {},
               {data_at(34)}});
  {
    // Gate 15 to 16: the note becomes D0 10 40 50, one byte longer; BS, RT
    // and all after them one byte on. Pattern 2's BS start, at 1023, is then
    // the last byte of block 13 and counts from block 14.
    Edit longer{
        "note gate 15 to 16",
        [c1](ordered_json& d) { c1(d, 2)["gate"] = 16; },
        {{"TRACK C1 START", " 001-2-00    E3   G015     V080", {" 001-2-00    E3   G016     V080"}},
         {kPattern1, pointer_line("BS", 0, 52), {pointer_line("BS", 0, 53)}},
         {kPattern1, pointer_line("RT", 0, 66), {pointer_line("RT", 0, 67)}}}};
    for (const Change& c : pattern2_moved(868, 1)) longer.plain.push_back(c);
    longer.stream = [](Bytes& d) {
      d.erase(d.begin() + 38, d.begin() + 41);
      d.insert(d.begin() + 38, {0xD0, 0x10, 0x40, 0x50});
      set_pointer(d, 0, 2, 53);
      set_pointer(d, 0, 3, 67);
      set_pointer(d, 869, 2, 1023);
      refill(d);
    };
    e.push_back(longer);
    // Gate 16 to 15: D0 10 43 60 becomes CF 43 60, one byte shorter.
    Edit shorter{
        "note gate 16 to 15",
        [c1](ordered_json& d) { c1(d, 4)["gate"] = 15; },
        {{"TRACK C1 START", " 001-3-00    G3   G016     V096", {" 001-3-00    G3   G015     V096"}},
         {kPattern1, pointer_line("BS", 0, 52), {pointer_line("BS", 0, 51)}},
         {kPattern1, pointer_line("RT", 0, 66), {pointer_line("RT", 0, 65)}}}};
    for (const Change& c : pattern2_moved(868, -1)) shorter.plain.push_back(c);
    shorter.stream = [](Bytes& d) {
      d.erase(d.begin() + 42, d.begin() + 46);
      d.insert(d.begin() + 42, {0xCF, 0x43, 0x60});
      set_pointer(d, 0, 2, 51);
      set_pointer(d, 0, 3, 65);
      set_pointer(d, 867, 2, 1021);
      refill(d);
    };
    e.push_back(shorter);
  }
  // The note at 24 moved to 30: the delta before it becomes 30 (9E), the one
  // after it 18 (92), so that the next note stays at 48.
  e.push_back(
      {"a moved note",
       [c1](ordered_json& d) { c1(d, 2)["at"] = 30; },
       {{"TRACK C1 START", " 001-2-00    E3   G015     V080", {" 001-2-06    E3   G015     V080"}}},
       {{"",
         prefix_of(37) + "98          ! 001-1-00 * DELTA_T G024 ",
         {prefix_of(37) + "9E          ! 001-1-00 * DELTA_T G030 "}},
        {"",
         prefix_of(38) + "CF 40 50    ! 001-2-00    E3   G015     V080",
         {prefix_of(38) + "CF 40 50    ! 001-2-06    E3   G015     V080"}},
        {"",
         prefix_of(41) + "98          ! 001-2-00 * DELTA_T G024 ",
         {prefix_of(41) + "92          ! 001-2-06 * DELTA_T G018 "}}},
       {data_at(37), data_at(41)}});
  // ---- Song 1 track 1 (blocks 10 to 13): note i (C5 3C+i%12 40 at 85 + 4i,
  // its delta after it) at 12 x i ticks; note 100 is E3 at 1200, bar 13,
  // beat 3. A note inserted after it at the same time: C5 43 5A, three bytes
  // at 488; pattern 2 moves to 871 and its BS start to 1025, across the
  // boundary; the stream needs a sixth block.
  {
    Edit inserted{"a note inserted in a long song track",
                  [](ordered_json& d) {
                    ordered_json& events = d["sequence"][1]["events"];
                    events.insert(events.begin() + 203,
                                  ordered_json::parse(
                                      R"({"at": 1200, "note": 67, "velocity": 90, "gate": 5})"));
                  },
                  {{"SONG 1 TRACK 1 START",
                    " 013-3-00    E3   G005     V064",
                    {" 013-3-00    E3   G005     V064", " 013-3-00    G3   G005     V090"}}}};
    for (const Change& c : pattern2_moved(868, 3)) inserted.plain.push_back(c);
    inserted.blocks = 15;
    inserted.stream = [](Bytes& d) {
      d.insert(d.begin() + 488, {0xC5, 0x43, 0x5A});
      set_pointer(d, 871, 2, 1025);
      refill(d);
    };
    e.push_back(inserted);
    // The same note deleted, from the dump whose F8 run is 3 bytes longer:
    // pattern 2 back from 871 to 868, the stream from six blocks to five.
    Edit deleted{"a note deleted from a long song track",
                 [](ordered_json& d) {
                   ordered_json& events = d["sequence"][1]["events"];
                   events.erase(events.begin() + 202);
                 },
                 {{"SONG 1 TRACK 1 START", " 013-3-00    E3   G005     V064", {}}}};
    for (const Change& c : pattern2_moved(871, -3)) deleted.plain.push_back(c);
    deleted.run = kRun + 3;
    deleted.stream = [](Bytes& d) {
      d.erase(d.begin() + 485, d.begin() + 488);
      set_pointer(d, 868, 2, 1022);
      refill(d);
    };
    e.push_back(deleted);
  }
  // A new song track after the last: F0 12 FC 05 C5 3C 40 98 F2 from 1278 on.
  {
    Edit added{"a new song track",
               [](ordered_json& d) {
                 d["sequence"].push_back(ordered_json::parse(R"({"song": 2, "track": 3, "events": [
                   {"at": 0, "program": 5}, {"at": 0, "note": 60, "velocity": 64, "gate": 5}],
                   "end": 24})"));
               },
               {{"SONG 1 TRACK 2 START",
                 "==========================",
                 {"==========================", "SONG 2 TRACK 3 START", "", " 001-1-00 PROG 5",
                  " 001-1-00    C3   G005     V064", "TRACK END", "=========================="}}}};
    added.blocks = 15;
    added.stream = [](Bytes& d) {
      refill(d);
      d.resize(1278);
      d.insert(d.end(), {0xF0, 0x12, 0xFC, 0x05, 0xC5, 0x3C, 0x40, 0x98, 0xF2});
      refill(d);
    };
    e.push_back(added);
  }
  // Pattern 2's header at 992, the last place it fits in block 13, when the
  // F8 run before it is 186: the inserted note would start it at 995, so w
  // puts 29 F8 bytes before it and it starts block 14 at 1024.
  {
    Edit pushed{"a note inserted before a header at the last place",
                [](ordered_json& d) {
                  ordered_json& events = d["sequence"][1]["events"];
                  events.insert(events.begin() + 203,
                                ordered_json::parse(
                                    R"({"at": 1200, "note": 67, "velocity": 90, "gate": 5})"));
                },
                {{"SONG 1 TRACK 1 START",
                  " 013-3-00    E3   G005     V064",
                  {" 013-3-00    E3   G005     V064", " 013-3-00    G3   G005     V090"}},
                 {kPattern2, pointer_line("C1", 992, 1024), {pointer_line("C1", 1024, 1056)}},
                 {kPattern2, pointer_line("BS", 992, 1146), {pointer_line("BS", 1024, 1178)}}}};
    pushed.run = 186;
    pushed.blocks = 15;
    pushed.said =
        "/sequence/3: 29 F8 bytes put before the pattern header, which would start in the last "
        "31 data bytes of a block\n";
    pushed.stream = [](Bytes& d) {
      d.insert(d.begin() + 488, {0xC5, 0x43, 0x5A});
      d.insert(d.begin() + 995, 29, 0xF8);
      set_pointer(d, 1024, 0, 1056);
      set_pointer(d, 1024, 2, 1178);
      refill(d);
    };
    pushed.rewritten = [](ordered_json& d) { d["sequence"][2]["f8"] = 186 + 29; };
    e.push_back(pushed);
  }
  // Events that carry "bytes" (a long form for a short value, bits outside
  // the fields) keep their form and those bits when a field changes. Song 1
  // track 1: F0 00, A0 05 (delta 5), D0 00 3C 40 at 4, C5 BC C0 at 8,
  // D0 8F BC C0 at 11, F2; the three notes at tick 5.
  auto forms = [] {
    EventStream s;
    s.song_track(0, 0).raw({0xA0, 0x05, 0xD0, 0x00, 0x3C, 0x40, 0xC5, 0xBC, 0xC0});
    s.raw({0xD0, 0x8F, 0xBC, 0xC0}).track_end();
    return full_dump(s);
  };
  auto song_event = [](ordered_json& d, int event) -> ordered_json& {
    return d["sequence"][0]["events"][event];
  };
  const std::string long_note = " 001-1-05    C3   G000     V064";
  const std::string top_bits = " 001-1-05    C3   G005     V064";
  const std::string both = " 001-1-05    C3   G015     V064";
  // The new value in the field's bits, every other bit as found.
  struct FormEdit {
    const char* name;
    int event;
    const char* key;
    int value;
    std::string old_line, new_line;
    size_t at;          // the event's first data byte
    const char* bytes;  // the event as written
  };
  const FormEdit form_edits[] = {
      {"gate of a long note for a short gate", 1, "gate", 3, long_note,
       " 001-1-05    C3   G003     V064", 4, "D0 03 3C 40"},
      {"velocity of a long note for a short gate", 1, "velocity", 65, long_note,
       " 001-1-05    C3   G000     V065", 4, "D0 00 3C 41"},
      {"pitch of a note with bits outside its fields", 2, "note", 62, top_bits,
       " 001-1-05    D3   G005     V064", 8, "C5 BE C0"},
      {"gate of a long note with bits outside its fields", 3, "gate", 20, both,
       " 001-1-05    C3   G020     V064", 11, "D0 94 BC C0"},
  };
  for (const FormEdit& f : form_edits) {
    const int event = f.event;
    const std::string key = f.key;
    const int value = f.value;
    Bytes written;
    const std::string hex = f.bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 3) {
      written.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    std::vector<std::vector<size_t>> values;
    const Bytes before = stream_of(forms());
    for (size_t i = 0; i < written.size(); ++i) {
      if (before[f.at + i] != written[i]) values.push_back(data_at(f.at + i));
    }
    Edit edit{
        f.name,
        [song_event, event, key, value](ordered_json& d) { song_event(d, event)[key] = value; },
        {{"SONG 1 TRACK 1 START", f.old_line, {f.new_line}}},
        {},
        values};
    edit.dump = forms;
    edit.blocks = 10;
    const size_t at = f.at;
    edit.stream = [at, written](Bytes& d) {
      std::copy(written.begin(), written.end(), d.begin() + static_cast<long>(at));
    };
    const std::string bytes = f.bytes;
    edit.rewritten = [song_event, event, bytes](ordered_json& d) {
      song_event(d, event)["bytes"] = bytes;
    };
    e.push_back(edit);
  }
  return e;
}

void check_edit(const Edit& edit) {
  SCOPED_TRACE(edit.name);
  {
    const Bytes original = edit.dump ? edit.dump() : edit_dump(edit.run);
    ordered_json document = ordered_json::parse(document_of(original));
    edit.apply(document);
    const Written w = write_document(document.dump(2) + "\n");
    ASSERT_EQ(w.status, 0) << w.err;
    EXPECT_EQ(w.err, edit.said + end_of_run(edit.blocks));
    ASSERT_EQ(messages_in(w.dump), edit.blocks);
    // (a) The check finds nothing.
    const RunResult checked = run_bytes(w.dump, "c");
    EXPECT_EQ(checked.out, clean_check(edit.blocks));
    EXPECT_EQ(checked.status, 0);
    // (b) The listings differ in exactly the lines worked out.
    const RunResult before = run_bytes(original, nullptr);
    const RunResult after = run_bytes(w.dump, nullptr);
    ASSERT_EQ(after.status, 0) << after.err;
    EXPECT_EQ(line_difference(changed(before.out, edit.plain), lines_of(after.out)), "");
    if (!edit.all.empty()) {
      EXPECT_EQ(line_difference(changed(run_bytes(original, "a").out, edit.all),
                                lines_of(run_bytes(w.dump, "a").out)),
                "");
    }
    // The document of the result is the edited one (but for what w computes).
    ordered_json expected_document = document;
    if (edit.rewritten) edit.rewritten(expected_document);
    EXPECT_EQ(without_deltas(ordered_json::parse(document_of(w.dump))),
              without_deltas(expected_document));
    if (edit.stream) {
      Bytes expected = stream_of(original);
      edit.stream(expected);
      EXPECT_EQ(first_difference(expected, stream_of(w.dump)), "") << "in the stream";
    }
    if (!edit.values.empty()) {
      // Only the value's bytes and their blocks' checksums differ.
      ASSERT_EQ(w.dump.size(), original.size());
      std::set<size_t> differ;
      for (size_t i = 0; i < original.size(); ++i) {
        if (original[i] != w.dump[i]) differ.insert(i);
      }
      std::set<size_t> allowed;
      for (const std::vector<size_t>& value : edit.values) {
        bool changed_here = false;
        for (size_t at : value) {
          changed_here = changed_here || differ.count(at) > 0;
          allowed.insert(at);
          allowed.insert(at / kMessage * kMessage + 528);  // the block's checksum
        }
        EXPECT_TRUE(changed_here) << "the value at " << value[0] << " is unchanged";
      }
      for (size_t at : differ) EXPECT_TRUE(allowed.count(at) > 0) << "byte " << at << " differs";
    }
  }
}

TEST(DumpRoundTrip, EachEditChangesOnlyWhatItEdits) {
  for (const Edit& edit : edits()) check_edit(edit);
}

// Writing the unedited document of the edit fixture gives it back, so that
// every difference above is the edit's.
TEST(DumpRoundTrip, TheEditFixtureRoundTrips) {
  for (size_t run : {kRun, kRun + 3}) {
    const Bytes dump = edit_dump(run);
    ASSERT_EQ(messages_in(dump), run == kRun ? 14 : 15);
    // Its layout as described: pattern 2's BS track where the edits need it.
    const Bytes data = stream_of(dump);
    const size_t h2 = 806 + run;
    EXPECT_EQ(data[h2], 0xF3);
    EXPECT_EQ(data[h2 + 154], 0xF0);
    EXPECT_EQ(data[h2 + 153], 0xF2);
    EXPECT_EQ(data[1278 + run - kRun - 1], 0xF2);
    EXPECT_EQ(data[1278 + run - kRun], 0xF8);
    expect_round_trip("edit fixture", dump);
  }
}

}  // namespace
