// Option w: dumps written from hand-made documents, compared with the
// fixture's dumps of the same content, and every refusal with its message.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "capture.h"
#include "driver.h"
#include "fixture.h"
#include "scratch.h"

using namespace vekfix;
namespace fs = std::filesystem;

namespace {

// What one run left behind. The tests compare both texts in full, so an additional notice on
// either stream makes them fail.
struct WriteResult {
  std::string out;  // standard output: the dump when no OUT is given
  std::string err;
  int status;
};

// `vek t.json w [OUT]` on a document in memory, OUT through `files`.
WriteResult write(const std::string& document, const char* out = nullptr,
                  vek::FileStore* files = nullptr) {
  // A fresh capture for each call keeps runs independent. With out left null, out_dir stays as the
  // capture set it up and the dump is read back from standard output.
  Capture cap;
  if (out != nullptr) cap.rs().out_dir = out;
  cap.rs().files = files;
  // The source reads straight from the document's characters, which stay alive because the
  // caller's string outlives this call. The name t.json is only a label here; no such file is
  // opened.
  vek::MemorySource in(reinterpret_cast<const uint8_t*>(document.data()), document.size());
  const int status = vek::run_listing_status(cap.rs(), in, "t.json", "w");
  return {cap.out(), cap.err(), status};
}

// Built from the iterator range so that zero bytes are kept; a dump contains many of them, and a C
// string would end at the first.
std::string text_of(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

// Changes the first occurrence only. In a document with eight songs, replacing "tempo": 120
// therefore touches song 0. A text that is not found fails the test, because an unchanged document
// could otherwise let a case pass or fail for the wrong reason.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
  const size_t at = s.find(from);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no " << from;
    return s;
  }
  return s.replace(at, from.size(), to);
}

// The closing text on the error stream after a dump was written. Tests that expect it alone also
// prove that no notice or error came before it.
std::string end_of_run(int blocks) {
  return "\n*** VEK NORMAL END ***\nTOTAL BLOCK COUNT = " + std::to_string(blocks) + "\n";
}

// ---- Documents, in the layout of option j: the parts that most tests share.

// The fixture's default song header (SongHeader()) and the one of songs 2 to 8.
const char* const kDefaultSong = R"(    {
      "tempo": 120,
      "voices": [0, 1, 2, 3, 4, 5, 13, 30],
      "bend": [64, 64, 64, 64, 64, 64, 64],
      "volume": [100, 100, 100, 100, 90, 90, 110, 127],
      "pan": [1, 0, 2, 1, 1, 1, 1, 1],
      "measures": [
        {"from": 1, "to": 299, "beat": "4/4"}
      ]
    })";
// Differs from the default song in its voices alone: all eight are 31.
const char* const kEmptySong = R"(    {
      "tempo": 120,
      "voices": [31, 31, 31, 31, 31, 31, 31, 31],
      "bend": [64, 64, 64, 64, 64, 64, 64],
      "volume": [100, 100, 100, 100, 90, 90, 110, 127],
      "pan": [1, 0, 2, 1, 1, 1, 1, 1],
      "measures": [
        {"from": 1, "to": 299, "beat": "4/4"}
      ]
    })";
// The fixture's default setup block (SetupBlock()).
const char* const kDefaultSetup = R"(  "setup": {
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
)";

// A full dump's document: the first song as given, songs 2 to 8 empty, the
// default setup, then the items.
std::string full_document(const std::string& first_song, const std::string& items,
                          const std::string& tail = "  \"padding\": 0,\n  \"nibbles\": \"raw\"\n") {
  // Members stand in a fixed layout because later tests edit this text by searching for exact
  // pieces, with their line breaks and indentation. Changing a blank here breaks those searches,
  // which replaced() then reports.
  std::string d =
      "{\n  \"vek_dump\": 1,\n  \"kind\": \"all\",\n  \"device\": 0,\n  \"format\": 126,\n"
      "  \"songs\": [\n" +
      first_song;
  // Seven more songs follow the given one, each with its comma in front, so the list is valid
  // whatever first_song holds. Eight song headers are what the setup block of a full dump has to
  // follow.
  for (int i = 2; i <= 8; ++i) d += std::string(",\n") + kEmptySong;
  d += "\n  ],\n";
  d += kDefaultSetup;
  d += "  \"sequence\": [\n" + items + "\n  ],\n" + tail + "}\n";
  return d;
}

// A song data dump's document without song headers: the stream alone.
std::string stream_document(const std::string& items, int padding = 0,
                            const std::string& more = "") {
  // An empty songs list and no setup member are allowed for this kind, which keeps the expected
  // dump down to the sequence blocks. The text in more goes in after the last fixed member, so it
  // has to start with its own comma.
  return "{\n  \"vek_dump\": 1,\n  \"kind\": \"song\",\n  \"device\": 0,\n  \"format\": 126,\n"
         "  \"songs\": [],\n  \"sequence\": [\n" +
         items + "\n  ],\n  \"padding\": " + std::to_string(padding) + ",\n  \"nibbles\": \"raw\"" +
         more + "\n}\n";
}

// The fixture's dump of a song data dump's stream alone.
Bytes stream_dump(const EventStream& s) {
  // Goes from events to message bytes through the fixture, not through the writer under test, so
  // the two sides of each comparison are produced independently.
  return DumpBuilder().sequence(s, Nibbles::kRaw, "HQ").build();
}

// A song track of song 1, track 1 with the events given (one per line) and
// its end.
std::string song_track(const std::string& events, int end, int song = 1, int track = 1) {
  // Song and track count from 1 in the document but from 0 in the fixture: song_track(events, end,
  // 2, 3) here matches EventStream::song_track(1, 2). The time of the track's end is given apart
  // from its events, so a test can ask for a gap after the last one.
  return "    {\n      \"song\": " + std::to_string(song) +
         ",\n      \"track\": " + std::to_string(track) + ",\n      \"events\": [\n" + events +
         "\n      ],\n      \"end\": " + std::to_string(end) + "\n    }";
}

// ---- Whole dumps as the fixture builds them -------------------------------------------

TEST(DumpWrite, FullDumpAsTheFixtureBuildsIt) {
  // Song 1: another tempo and voices, 3/4 from measure 9, measures 20 and
  // 21 in two runs of one byte, a byte that shows no time signature, and
  // bytes after the map.
  const std::string song1 = R"(    {
      "tempo": 132,
      "voices": [5, 9, 13, 22, 6, 26, 14, 30],
      "bend": [64, 64, 64, 64, 64, 64, 60],
      "volume": [100, 100, 100, 100, 90, 90, 110, 127],
      "pan": [0, 1, 2, 1, 0, 2, 1, 1],
      "measures": [
        {"from": 1, "to": 8, "beat": "4/4"},
        {"from": 9, "to": 19, "beat": "3/4"},
        {"from": 20, "to": 20, "byte": 0},
        {"from": 21, "to": 21, "byte": 0},
        {"from": 22, "to": 299, "beat": "15/2"}
      ],
      "rest": "00 05 7F"
    })";
  // A pattern with C1, BS and RT (C2 empty), a song track of song 2, track 3.
  const std::string items = R"(    {
      "pattern": 2,
      "beat": [3, 4],
      "bars": 2,
      "name": "BALLAD 2",
      "voices": [2, 31, 16, 30],
      "unknown": "11 22 33 44 55 66",
      "tempo": 72,
      "tracks": [
        {
          "track": "C1",
          "code": 0,
          "events": [
            {"at": 0, "program": 30},
            {"at": 0, "note": 36, "velocity": 112, "gate": 4},
            {"at": 0, "delta": 24},
            {"at": 24, "note": 38, "velocity": 112, "gate": 4},
            {"at": 24, "delta": 24}
          ],
          "end": 48
        },
        {
          "track": "BS",
          "code": 0,
          "events": [
            {"at": 0, "control": 7, "value": 100},
            {"at": 0, "tilde": 8},
            {"at": 0, "note": 40, "velocity": 88, "gate": 48},
            {"at": 0, "delta": 48}
          ],
          "end": 48
        },
        {"f8": 2},
        {
          "track": "RT",
          "code": 0,
          "events": [
            {"at": 0, "note": 36, "velocity": 100, "gate": 2}
          ],
          "end": 0
        }
      ]
    },
    {"f8": 3},
)" + song_track(R"(        {"at": 0, "channel": 2},
        {"at": 0, "chord": [9, 2]},
        {"at": 0, "velo_off": 128},
        {"at": 0, "offset": 2},
        {"at": 0, "p": 1})",
                0, 2, 3);

  SongHeader first;
  first.tempo = 132;
  first.voices = {5, 9, 13, 22, 6, 26, 14, 30};
  first.pitch_bend = {64, 64, 64, 64, 64, 64, 60};
  first.pan = {0, 1, 2, 1, 0, 2, 1, 1};
  // Index m holds measure m + 1, so 8 to 18 are measures 9 to 19 of the document's second run.
  for (int m = 8; m < 19; ++m) first.measures[m] = 20;  // 3/4
  // Measures 20 and 21 hold the same byte, yet the document lists them as two runs. The writer has
  // to accept neighbouring runs with equal content and not insist on joined ones.
  first.measures[19] = first.measures[20] = 0;
  for (int m = 21; m < 299; ++m) first.measures[m] = 120;  // 15/2
  // The bytes after the map start at payload index 332. The document's rest is 00 05 7F, so index
  // 332 keeps the 0 it already has and only the next two are set.
  Bytes song1_payload = song_header_payload(first);
  song1_payload[333] = 0x05;
  song1_payload[334] = 0x7F;

  PatternHeader h;
  h.number = 2;
  h.beat_num = 3;
  h.name = "BALLAD 2";
  h.voices = {2, 31, 16, 30};
  h.tempo = 72;
  // Tracks are numbered by their slot in the pattern header: 0 is C1, 1 is C2, 2 is BS and 3 is
  // RT. Slot 1 is skipped, as the document gives no C2.
  EventStream s;
  // FC 1E is program 30. C4 36 70 is a note with gate 4 in the low half of the first byte, then
  // note 36 and velocity 112; 98 is a delta of 24. Two such deltas reach the track's end at 48.
  s.pattern(h).track(0).raw({0xFC, 0x1E, 0xC4, 36, 0x70, 0x98, 0xC4, 38, 0x70, 0x98}).track_end();
  // The tilde value is stored with 64 added, so 8 becomes 48 hex. The gate of 48 is too long for
  // the short note form and takes D0 30, and the delta of 48 takes A0 30 in the same way.
  s.track(2).raw({0xFB, 0x07, 0x64, 0xFE, 0x48, 0xD0, 0x30, 40, 0x58, 0xA0, 0x30}).track_end();
  // These two F8 bytes belong to the item between the BS and RT tracks. RT ends at time 0, so no
  // delta stands before its end.
  s.raw({0xF8, 0xF8}).track(3).raw({0xC2, 36, 0x64}).track_end().pattern_end();
  s.raw({0xF8, 0xF8, 0xF8}).song_track(1, 2);
  // FD carries its value in two 7-bit halves: 128 is 1 x 128 + 0, hence 01 00. The other events
  // take their values as they are.
  s.raw({0xE2, 0xFA, 0x09, 0x02, 0xFD, 0x01, 0x00, 0xF5, 0x02, 0xF9, 0x01}).track_end();

  // Blocks go in the order a full dump needs: song 1, songs 2 to 8, setup, then the sequence.
  DumpBuilder b;
  b.block("SS", song1_payload);
  SongHeader empty;
  empty.voices = {31, 31, 31, 31, 31, 31, 31, 31};
  for (int song = 2; song <= 8; ++song) b.block("SS", song_header_payload(empty));
  b.block("SS", setup_payload(SetupBlock()));
  const Bytes expected = b.sequence(s).build();

  const WriteResult r = write(full_document(song1, items));
  // Ten blocks: eight songs, one setup and one sequence block, since the whole stream fits in 256
  // data bytes.
  EXPECT_EQ(r.err, end_of_run(10));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, text_of(expected));
  // The listing recognises every track the document names, and the check finds nothing.
  const RunResult listed = run_bytes(Bytes(r.out.begin(), r.out.end()), nullptr);
  EXPECT_EQ(listed.status, 0);
  // The listing finds tracks through the pointers in the pattern header, so these lines show that
  // the written pointers are usable, beyond matching the fixture's bytes. Measure 009 confirms
  // that the index of the beat change is right.
  for (const char* line : {"TRACK C1 START", "TRACK BS START", "TRACK RT START",
                           "SONG 2 TRACK 3 START", "NAME = BALLAD 2", " 3/ 4 = mesure ( 009 )"}) {
    EXPECT_NE(listed.out.find(line), std::string::npos) << line;
  }
  // The spelling is the one the listing prints; a corrected word would never match and the check
  // would lose its meaning.
  EXPECT_EQ(listed.out.find("ABNOMAL"), std::string::npos);
  // Option c has to end with status 0 on the result, which covers the checksums the writer
  // computed.
  EXPECT_EQ(run_bytes(Bytes(r.out.begin(), r.out.end()), "c").status, 0);
}

TEST(DumpWrite, SongDataDumpWithItsDeviceFormatAndAsciiNibbles) {
  std::string d = R"({
  "vek_dump": 1,
  "kind": "song",
  "device": 5,
  "format": 10,
  "songs": [
    {
      "tempo": 165,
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
)" + song_track("        {\"at\": 0, \"note\": 60, \"velocity\": 64, \"gate\": 5}", 24) +
                  R"(
  ],
  "padding": 0,
  "nibbles": "ascii"
}
)";
  SongHeader h;
  h.tempo = 165;  // A5: the characters "A" and "5"
  h.ascii_tempo = true;
  Message song;
  song.device = 5;
  song.format = 0x0A;
  song.type = "SQ";
  // 332 bytes, where the song header of a full dump takes a 512-byte payload: in a song data dump
  // it ends with the measure map.
  song.payload = song_header_payload(h, 332);
  EventStream s;
  // The note has gate 5, so C5 with 3C and 40 for note 60 and velocity 64. The single 98 is the
  // delta of 24 that carries the track from its only note to the end at 24.
  s.song_track(0, 0).raw({0xC5, 0x3C, 0x40, 0x98}).track_end();
  DumpBuilder b;
  b.message(song);
  // Each sequence message repeats the document's device 5 and format 0A. The builder's short
  // forms, used by other tests, take neither, so the messages are assembled by hand.
  for (const Bytes& payload : sequence_payloads(s.data(), Nibbles::kAscii)) {
    b.message(Message{5, 0x0A, "HQ", payload, {}, true});
  }
  const WriteResult r = write(d);
  // One song header block and one sequence block.
  EXPECT_EQ(r.err, end_of_run(2));
  EXPECT_EQ(r.out, text_of(b.build()));
  EXPECT_EQ(r.status, 0);
}

// Tracks that start 0, 1 and 2 block boundaries after their header, one of
// them with its F0 as the last data byte of a block: the pointers are those
// the fixture computes, and the listing recognises every track.
TEST(DumpWrite, TrackPointersAcrossBlockBoundaries) {
  const std::string items = R"(    {"f8": 100},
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
            {"at": 0, "f8": 120}
          ],
          "end": 0
        },
        {
          "track": "C2",
          "code": 0,
          "events": [
            {"at": 0, "f8": 300}
          ],
          "end": 0
        },
        {
          "track": "RT",
          "code": 0,
          "events": [
            {"at": 0, "note": 36, "velocity": 100, "gate": 2}
          ],
          "end": 0
        }
      ]
    })";
  PatternHeader h;
  // C1 takes its F0 and code at 132 and 133, 120 F8 bytes from 134 to 253 and its end at 254. That
  // leaves C2's F0 at 255 and its code at 256, so the two bytes of one track start lie in
  // different blocks.
  EventStream s;
  // Header at 100; C1 at 132; C2's F0 at 255, the last data byte of block 0.
  s.fill_to(100).pattern(h).track(0).fill_to(254).track_end().track(1);
  // C2's 300 F8 bytes run from 257 to 556 and its end is at 557, which puts RT's F0 at 558, in the
  // third block (512 to 767).
  s.fill_to(257 + 300).track_end().track(3).raw({0xC2, 36, 0x64}).track_end().pattern_end();
  const Bytes expected = stream_dump(s);
  // C2's pointer: counted from data byte 256, one boundary: 156 + 2.
  ASSERT_EQ(s.data()[100 + 15], 0x00);
  // The pointers follow the name in the header, two bytes for each track with the high byte first:
  // bytes 13 and 14 for C1, 15 and 16 for C2. The offset 256 - 100 = 156 grows by 2 for the
  // boundary crossed. The test stops here if the fixture disagrees, because the comparison below
  // relies on it.
  ASSERT_EQ(s.data()[100 + 16], 158);

  const WriteResult r = write(stream_document(items));
  EXPECT_EQ(r.out, text_of(expected));
  // The stream ends at data byte 564, so it needs three blocks of 256.
  EXPECT_EQ(r.err, end_of_run(3));
  const RunResult listed = run_bytes(expected, nullptr);
  // A track's code is the data byte after its F0.
  Bytes data = s.data();
  // Index 559 is RT's code, one after its F0 at 558. A code has a fixed size, so changing it moves
  // nothing and the pointers in the header stay valid.
  data[558 + 1] = 0x05;
  DumpBuilder coded;
  // The payloads are cut again from the changed data, which also gives the last block a checksum
  // that fits the new byte.
  for (const Bytes& payload : sequence_payloads(data)) coded.block("HQ", payload);
  EXPECT_EQ(write(stream_document(replaced(items, "\"track\": \"RT\",\n          \"code\": 0",
                                           "\"track\": \"RT\",\n          \"code\": 5")))
                .out,
            text_of(coded.build()));
  // The listing was made from the fixture's dump, which equals the written one by the check above.
  // All three names have to appear, whichever block a track starts in.
  for (const char* line : {"TRACK C1 START", "TRACK C2 START", "TRACK RT START"}) {
    EXPECT_NE(listed.out.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(listed.out.find("ABNOMAL"), std::string::npos);
}

// ---- Events ---------------------------------------------------------------------

struct EventCase {
  // Kept as JSON text, so that the case also serves as its own label in a failure.
  const char* event;  // a raw item's event
  Bytes bytes;
};

// Each event is listed raw, without a time, so the bytes come from the event alone. A bytes member
// states the form the event was found in; the fields still decide the values, and the form is kept
// as long as it can hold them.
TEST(DumpWrite, EveryEventInItsShortestForm) {
  // Deltas up to 31 fit in one byte, 80 + n. Above that A0 takes the high bits and a second byte
  // the low seven: 144 = 1 x 128 + 16 gives A1 10, and 4095 = 31 x 128 + 127 gives BF 7F. Gates
  // work alike: up to 15 inside C0 to CF, then 133 = 1 x 128 + 5 gives D1 05, with 2047 as the
  // top.
  const EventCase cases[] = {
      {R"({"delta": 0})", {0x80}},
      {R"({"delta": 31})", {0x9F}},
      {R"({"delta": 32})", {0xA0, 0x20}},
      {R"({"delta": 144})", {0xA1, 0x10}},
      {R"({"delta": 4095})", {0xBF, 0x7F}},
      {R"({"note": 60, "velocity": 64, "gate": 5})", {0xC5, 0x3C, 0x40}},
      {R"({"note": 60, "velocity": 64, "gate": 15})", {0xCF, 0x3C, 0x40}},
      {R"({"note": 60, "velocity": 64, "gate": 16})", {0xD0, 0x10, 0x3C, 0x40}},
      {R"({"note": 60, "velocity": 64, "gate": 133})", {0xD1, 0x05, 0x3C, 0x40}},
      {R"({"note": 127, "velocity": 0, "gate": 2047})", {0xDF, 0x7F, 0x7F, 0x00}},
      {R"({"channel": 9})", {0xE9}},
      {R"({"program": 30})", {0xFC, 0x1E}},
      {R"({"control": 7, "value": 100})", {0xFB, 0x07, 0x64}},
      {R"({"tilde": -64})", {0xFE, 0x00}},
      {R"({"tilde": 0})", {0xFE, 0x40}},
      {R"({"tilde": 63})", {0xFE, 0x7F}},
      {R"({"velo_off": 128})", {0xFD, 0x01, 0x00}},
      {R"({"velo_off": 16383})", {0xFD, 0x7F, 0x7F}},
      {R"({"offset": 2})", {0xF5, 0x02}},
      {R"({"p": 3})", {0xF9, 0x03}},
      {R"({"chord": [9, 2]})", {0xFA, 0x09, 0x02}},
      {R"({"chord": [11, 19]})", {0xFA, 0x0B, 0x13}},
      {R"({"f8": 3})", {0xF8, 0xF8, 0xF8}},
      {R"({"track_start": 18})", {0xF0, 0x12}},
      {R"({"track_end": true})", {0xF2}},
      {R"({"pattern_end": true})", {0xF1}},
      // Written as found while the bytes decode to the fields.
      {R"({"delta": 5, "bytes": "A0 05"})", {0xA0, 0x05}},
      {R"({"note": 60, "velocity": 64, "gate": 5, "bytes": "D0 05 3C 40"})",
       {0xD0, 0x05, 0x3C, 0x40}},
      {R"({"note": 60, "velocity": 64, "gate": 5, "bytes": "C5 BC 40"})", {0xC5, 0xBC, 0x40}},
      {R"({"program": 30, "bytes": "FC 9E"})", {0xFC, 0x9E}},
      // A changed value in the form found, its other bits kept.
      {R"({"delta": 40, "bytes": "A0 05"})", {0xA0, 0x28}},
      {R"({"note": 61, "velocity": 64, "gate": 5, "bytes": "C5 BC 40"})", {0xC5, 0xBD, 0x40}},
      {R"({"program": 31, "bytes": "FC 9E"})", {0xFC, 0x9F}},
      {R"({"note": 60, "velocity": 64, "gate": 9, "bytes": "D0 05 3C 40"})",
       {0xD0, 0x09, 0x3C, 0x40}},
      // A value the form found cannot hold: the shortest form, other bits 0.
      {R"({"delta": 40, "bytes": "85"})", {0xA0, 0x28}},
      {R"({"note": 60, "velocity": 64, "gate": 100, "bytes": "C5 BC 40"})",
       {0xD0, 0x64, 0x3C, 0x40}},
  };
  // With bytes C5 BC 40, BC is note 60 with its top bit set. Note 61 in that form gives BD, so the
  // top bit survives. A gate of 100 cannot stay in C0 to CF, so the longer form is chosen and the
  // note is written as plain 3C. Likewise a delta of 40 does not fit where 85 was found and
  // becomes A0 28.
  for (const EventCase& c : cases) {
    SCOPED_TRACE(c.event);
    EventStream s;
    s.raw(c.bytes);
    // The event is the single entry of a raw item, so the rest of the block is F8 filler on both
    // sides and a difference points to this event.
    const WriteResult r = write(stream_document(std::string("    {\"raw\": [") + c.event + "]}"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, text_of(stream_dump(s)));
  }
}

// One song track given two ways: as timed events with an end, and as the bytes expected for them.
struct TimeCase {
  const char* what;
  std::string events;
  int end;
  // Leaves out F0, the code and F2, which the loop below adds around every case alike.
  Bytes track;  // between the track start and the track end
};

// Times decide and listed deltas are only a proposal. Where the deltas between two events add up
// to the gap between their times, they are written as listed; where they do not, they are dropped
// and the gap is filled with as few new ones as possible.
TEST(DumpWrite, AtIsAuthoritativeWithTheFewestDeltas) {
  // Ends with a comma because further events follow it in each case that uses it.
  const std::string n0 = R"(        {"at": 0, "note": 60, "velocity": 64, "gate": 5},)";
  // The moved note shows the rule: the listed 24 does not lead from 0 to 30, so one delta of 30
  // (9E) replaces it, and the next 24 would overshoot 48, so 48 - 30 = 18 (92) is written. By
  // contrast 10 + 14 does give 24, and 8A 8E stays although a single 98 would be shorter.
  const TimeCase cases[] = {
      {"deltas that give every at stand as listed",
       n0 + R"(
        {"at": 0, "delta": 10},
        {"at": 10, "delta": 14},
        {"at": 24, "note": 62, "velocity": 64, "gate": 5})",
       24,
       {0xC5, 60, 0x40, 0x8A, 0x8E, 0xC5, 62, 0x40}},
      {"a delta's own at is not read",
       n0 + R"(
        {"at": 500, "delta": 24},
        {"at": 24, "note": 62, "velocity": 64, "gate": 5})",
       24,
       {0xC5, 60, 0x40, 0x98, 0xC5, 62, 0x40}},
      {"listed deltas keep the bytes they were found in",
       n0 + R"(
        {"at": 0, "delta": 24, "bytes": "A0 18"},
        {"at": 24, "note": 62, "velocity": 64, "gate": 5})",
       24,
       {0xC5, 60, 0x40, 0xA0, 0x18, 0xC5, 62, 0x40}},
      {"a moved note: one delta before it and one after it",
       n0 + R"(
        {"at": 0, "delta": 24},
        {"at": 30, "note": 62, "velocity": 64, "gate": 5},
        {"at": 24, "delta": 24},
        {"at": 48, "note": 64, "velocity": 64, "gate": 5})",
       48,
       {0xC5, 60, 0x40, 0x9E, 0xC5, 62, 0x40, 0x92, 0xC5, 64, 0x40}},
      {"a note at the time of the one before it needs no delta",
       n0 + R"(
        {"at": 0, "delta": 24},
        {"at": 0, "note": 62, "velocity": 64, "gate": 5})",
       0,
       {0xC5, 60, 0x40, 0xC5, 62, 0x40}},
      {"a long gap: deltas of 4095, then the rest (1810 = 14 x 128 + 18)",
       n0 + R"(
        {"at": 10000, "note": 62, "velocity": 64, "gate": 5})",
       10000,
       {0xC5, 60, 0x40, 0xBF, 0x7F, 0xBF, 0x7F, 0xAE, 0x12, 0xC5, 62, 0x40}},
      {"the end after the last event, without deltas",
       R"(        {"at": 0, "note": 60, "velocity": 64, "gate": 5})",
       48,
       {0xC5, 60, 0x40, 0xA0, 0x30}},
      {"deltas before the end that give it stand",
       n0 + R"(
        {"at": 0, "delta": 10},
        {"at": 10, "delta": 14})",
       24,
       {0xC5, 60, 0x40, 0x8A, 0x8E}},
      {"deltas before the end that do not give it are replaced",
       n0 + R"(
        {"at": 0, "delta": 10},
        {"at": 10, "delta": 14})",
       30,
       {0xC5, 60, 0x40, 0x9E}},
      {"an F8 run in a track is timed as an event",
       R"(        {"at": 3, "f8": 2})",
       3,
       {0x83, 0xF8, 0xF8}},
  };
  for (const TimeCase& c : cases) {
    SCOPED_TRACE(c.what);
    EventStream s;
    // Built as song 0, track 0 of the fixture, which is song 1, track 1 in the document.
    s.song_track(0, 0).raw(c.track).track_end();
    const WriteResult r = write(stream_document(song_track(c.events, c.end)));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, text_of(stream_dump(s)));
  }
}

TEST(DumpWrite, ADocumentOfManyReadAheadChunks) {
  // About 400 KB of document: tokens cut at every chunk boundary of 64 KB.
  std::string events;
  // The text and the expected stream grow side by side in one loop, so each note in the document
  // has its bytes in the same place.
  EventStream s;
  s.song_track(0, 0);
  for (int i = 0; i < 6000; ++i) {
    const int note = 30 + i % 60;
    // Every note is followed by a delta of 24, so note i stands at 24 x i and the listed deltas
    // already give the right times. The last delta ends at 24 x 6000, the end passed below.
    const int at = 24 * i;
    events += "        {\"at\": " + std::to_string(at) + ", \"note\": " + std::to_string(note) +
              ", \"velocity\": 100, \"gate\": 20},\n        {\"at\": " + std::to_string(at) +
              ", \"delta\": 24}" + (i + 1 < 6000 ? ",\n" : "");
    // A gate of 20 is above 15, so the note takes the four-byte form D0 14, then note and
    // velocity. 98 is the delta of 24.
    s.raw({0xD0, 20, static_cast<uint8_t>(note), 100, 0x98});
  }
  s.track_end();
  const std::string d = stream_document(song_track(events, 24 * 6000));
  // Guards the purpose of the test: if the text were made shorter, it might no longer span more
  // than six chunks and the comparison would prove little.
  ASSERT_GT(d.size(), 6u * 65536);
  const WriteResult r = write(d);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, text_of(stream_dump(s)));
}

// ---- Layout of the stream ------------------------------------------------------------

const char* const kPattern = R"({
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
            {"at": 0, "note": 60, "velocity": 64, "gate": 5}
          ],
          "end": 0
        }
      ]
    })";

// The fixture's stream of kPattern, started at data byte `at`.
EventStream pattern_at(size_t at) {
  EventStream s;
  // The default PatternHeader has to agree with the values written in kPattern, apart from the
  // pointers, which depend on the tracks. A change to one needs the same change to the other.
  s.fill_to(at).pattern(PatternHeader()).track(0).raw({0xC5, 0x3C, 0x40}).track_end().pattern_end();
  return s;
}

// A pattern header is 32 bytes long and has to lie within one block of 256 data bytes. The last
// start that fits is 224, since 224 + 32 = 256.
TEST(DumpWrite, APatternHeaderNeverStartsInTheLast31DataBytesOfABlock) {
  const std::string room =
      " F8 bytes put before the pattern header, which would start in the last 31 data bytes of "
      "a block\n";
  // Where it fits, at 32 data bytes before the block's end, it stays.
  {
    const WriteResult r =
        write(stream_document("    {\"f8\": 224},\n    " + std::string(kPattern)));
    // No notice is expected when nothing was moved. The header fills block 0 to its end and the 7
    // bytes of track and pattern end fall in the second block.
    EXPECT_EQ(r.err, end_of_run(2));
    EXPECT_EQ(r.out, text_of(stream_dump(pattern_at(224))));
  }
  // One byte later it would cross the boundary: F8 bytes to the block's end.
  {
    const WriteResult r =
        write(stream_document("    {\"f8\": 225},\n    " + std::string(kPattern)));
    // 256 - 225 = 31 F8 bytes. The notice goes to the error stream with the place of the item,
    // while the dump itself is still written and counted.
    EXPECT_EQ(r.err, "/sequence/1: 31" + room + end_of_run(2));
    EXPECT_EQ(r.out, text_of(stream_dump(pattern_at(256))));
    EXPECT_EQ(run_bytes(Bytes(r.out.begin(), r.out.end()), nullptr).status, 0);
  }
  // A raw pattern header is moved the same way.
  {
    // The same header as the default one, spelled out: F3, number, beat, bars, eight characters of
    // name, four empty pointers (FE FE), voices, six further bytes and the tempo 78 hex, which is
    // 120.
    const std::string header =
        "F3 01 04 04 02 50 41 54 54 45 52 4E 31 FE FE FE FE FE FE FE FE 05 09 0D 1E 11 22 33 44 "
        "55 66 78";
    const WriteResult r =
        write(stream_document("    {\"f8\": 250},\n    {\"raw\": [{\"f8\": 1}, "
                              "{\"pattern_header\": \"" +
                              header + "\"}, {\"pattern_end\": true}]}"));
    // The raw item's own F8 comes first, so the header would start at 251 and needs 5 bytes to
    // reach 256. The place names the entry within the raw list, not just the item.
    EXPECT_EQ(r.err, "/sequence/1/raw/1: 5" + room + end_of_run(2));
    EventStream s;
    // A pattern without tracks leaves the fixture's pointers empty, as in the bytes above.
    s.fill_to(256).pattern(PatternHeader()).pattern_end();
    EXPECT_EQ(r.out, text_of(stream_dump(s)));
  }
}

TEST(DumpWrite, PaddingAndTheUnfinishedEventAtTheEnd) {
  // Five data bytes: F0, the code, FC 1E and F2. With the end at 0 there is no delta.
  const std::string track = song_track(R"(        {"at": 0, "program": 30})", 0);  // 5 data bytes
  struct Case {
    const char* what;
    std::string items;
    int padding;
    // The whole stream's size with its filler, a multiple of 256. For the first case 5 + 507 = 512
    // fills two blocks exactly, so the padding is kept. 5 + 3 = 8 fills none, so the padding gives
    // way to the 251 bytes that complete one block.
    size_t size;  // the stream's data bytes
  } cases[] = {
      {"the padding as given when it fills the last block", track, 507, 512},
      {"else the fewest F8 bytes that fill it", track, 3, 256},
      {"no padding given", track, 0, 256},
      {"a stream of F8 bytes only", "", 512, 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EventStream s;
    // An empty item list stands for a stream with no track at all, made of F8 bytes only.
    if (!c.items.empty()) s.song_track(0, 0).raw({0xFC, 0x1E}).track_end();
    s.fill_to(c.size);
    const WriteResult r = write(stream_document(c.items, c.padding));
    EXPECT_EQ(r.out, text_of(stream_dump(s)));
    EXPECT_EQ(r.status, 0) << r.err;
  }
  // An unfinished event ends the last block, F8 bytes before it; the padding
  // (F8 bytes it was cut at) after it.
  {
    const WriteResult r =
        write(stream_document("    {\"raw\": [{\"note\": 60, \"velocity\": 64, \"gate\": 5}, "
                              "{\"unfinished\": \"D0 05\"}]}"));
    EventStream s;
    // The two bytes D0 05 begin a four-byte note and have to be the last in the stream, at 254 and
    // 255, because anything after them would be read as the rest of that note. The filler
    // therefore goes before them, from 3 to 253.
    s.raw({0xC5, 0x3C, 0x40}).fill_to(254).raw({0xD0, 0x05});
    EXPECT_EQ(r.out, text_of(stream_dump(s)));
    EXPECT_EQ(r.status, 0) << r.err;
  }
  {
    const WriteResult r = write(stream_document("    {\"raw\": [{\"unfinished\": \"FB\"}]}", 1));
    EventStream s;
    // With a padding of 1 the cut event moves one byte forward: FB at 254 and its F8 at 255. The
    // padding counts the bytes after the event here, not those before it.
    s.fill_to(254).raw({0xFB, 0xF8});
    EXPECT_EQ(r.out, text_of(stream_dump(s)));
  }
}

// ---- The setup block ----------------------------------------------------------------

std::string setup_document(const std::string& entries, const std::string& end_marker,
                           const std::string& rest = "", int click = 4660) {
  // Entries and end marker are passed as JSON text and not as numbers, so that a case can write
  // null or a long list. The other fields keep the values of the fixture's default setup block,
  // which the expected payloads start from. The default click of 4660 is 18 x 256 + 52, low byte
  // first in the block.
  std::string setup =
      "  \"setup\": {\n    \"click\": " + std::to_string(click) +
      ",\n    \"clock\": 1,\n    \"song_rec_type\": 2,\n    \"pattern_rec_type\": 3,\n"
      "    \"midi_control\": 4,\n    \"transpose\": 5,\n    \"song_rec_channel\": 6,\n"
      "    \"pattern_rec_channel\": 7,\n    \"current_track\": 8,\n"
      "    \"pattern_number\": 9,\n    \"pattern_sequence\": [" +
      entries + "],\n    \"end_marker\": " + end_marker;
  if (!rest.empty()) setup += ",\n    \"rest\": \"" + rest + "\"";
  setup += "\n  },\n";
  // The default setup is cut out of a complete document, from its key up to the sequence key, and
  // the new one put in its place. This relies on setup standing directly before sequence in
  // full_document().
  std::string d = full_document(kDefaultSong, "");
  const size_t from = d.find("  \"setup\"");
  const size_t to = d.find("  \"sequence\"");
  return d.replace(from, to - from, setup);
}

std::string numbers(int n, int value) {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i > 0 ? ", " : "") + std::to_string(value);
  return s;
}

// The expected counterpart of setup_document(): eight song headers and the setup, nine blocks in
// all. No sequence block follows, since those documents hold neither items nor padding.
Bytes setup_dump(const Bytes& setup) {
  DumpBuilder b;
  b.block("SS", song_header_payload(SongHeader()));
  SongHeader empty;
  empty.voices = {31, 31, 31, 31, 31, 31, 31, 31};
  for (int song = 2; song <= 8; ++song) b.block("SS", song_header_payload(empty));
  return b.block("SS", setup).build();
}

TEST(DumpWrite, SetupPayloadFromItsFields) {
  {
    SCOPED_TRACE("entries, end marker 56 and the bytes after it");
    SetupBlock s;
    s.sequence = {3, 0, 127};
    s.end_marker = 0x38;
    // Eleven bytes of fields come first, then the entries at 11 to 13 and the end marker at 14.
    // The rest 01 00 7F starts at 15, and index 16 keeps its 0.
    Bytes p = setup_payload(s);
    p[15] = 0x01;
    p[17] = 0x7F;
    const WriteResult r = write(setup_document("3, 0, 127", "56", "01 00 7F"));
    EXPECT_EQ(r.out, text_of(setup_dump(p)));
    EXPECT_EQ(r.err, end_of_run(9));
  }
  {
    SCOPED_TRACE("end_marker null: the entries fill the payload");
    SetupBlock s;
    // 512 - 11 = 501 entries reach the last payload byte, which leaves no room for an end marker.
    // That is the one list length at which null is accepted.
    s.sequence = Bytes(501, 7);
    s.end_marker = 0;
    const WriteResult r = write(setup_document(numbers(501, 7), "null"));
    EXPECT_EQ(r.out, text_of(setup_dump(setup_payload(s))));
  }
  {
    SCOPED_TRACE("click 0 + 256 x 127 at the top of its range");
    SetupBlock s;
    // Each click byte may go up to 127, so the top value is 127 x 256 + 127 = 32639. The range has
    // gaps: 128 would need a low byte of 128 and is refused in a later test.
    s.click_low = 0x7F;
    s.click_high = 0x7F;
    const WriteResult r = write(setup_document("0, 1, 2", "70", "", 0x7F7F));
    EXPECT_EQ(r.out, text_of(setup_dump(setup_payload(s))));
  }
}

// ---- Refusals -------------------------------------------------------------------------

struct Refusal {
  const char* what;
  std::string document;
  // The prefix and the line end are left out because they are the same for every case; the loops
  // add them before comparing in full.
  std::string message;  // between "\nERROR : " and the line end
};

TEST(DumpWrite, RefusalsNameThePlaceAndWhatItTakes) {
  const std::string note = R"(        {"at": 0, "note": 60, "velocity": 64, "gate": 5})";
  const std::string track = song_track(note, 0);
  // Most cases change one spot of this document or of a pattern. It is shown to be accepted at the
  // end of the test, so a refusal comes from the change and not from the base.
  const std::string good = stream_document(track);
  // The place of the example: item 3, a pattern; its track 0, event 17.
  std::string deltas;
  // Seventeen deltas of one tick take the places 0 to 16 and bring the time to 17, so the note
  // after them is event 17 and its time is in order. Only its velocity is left to be refused.
  for (int i = 0; i < 17; ++i)
    deltas += "            {\"at\": " + std::to_string(i) + ", \"delta\": 1},\n";
  // Three F8 items in front give the pattern the index 3. Places count from 0 in lists, while song
  // and track numbers inside the document count from 1.
  const std::string example_items =
      "    {\"f8\": 1},\n    {\"f8\": 1},\n    {\"f8\": 1},\n    " +
      replaced(kPattern, R"(            {"at": 0, "note": 60, "velocity": 64, "gate": 5})",
               deltas + R"(            {"at": 17, "note": 60, "velocity": 128, "gate": 5})");
  // Places are written as JSON pointers, so a slash inside a key becomes ~1 and a tilde ~0. Limits
  // are tested one step outside where the message shows a range, as with 128 for a velocity or
  // 1048577 for an F8 run. 18446744073709551615 has to be quoted as written: stored as a signed
  // 64-bit number it would turn into -1.
  const Refusal cases[] = {
      {"the example's velocity", stream_document(example_items),
       "/sequence/3/tracks/0/events/17/velocity: 128 is out of range (0 to 127)"},
      {"a key the document does not know", replaced(good, "\"padding\"", "\"paddding\""),
       "/paddding: not a member of the document"},
      {"a key of an event", replaced(good, "\"gate\": 5", "\"gate\": 5, \"gait\": 5"),
       "/sequence/0/events/0/gait: not a member of an event"},
      {"a key with the characters a pointer escapes",
       replaced(good, "\"gate\": 5", "\"gate\": 5, \"a/b~c\": 5"),
       "/sequence/0/events/0/a~1b~0c: not a member of an event"},
      {"a member of another kind of event",
       replaced(good, "\"gate\": 5", "\"gate\": 5, \"value\": 1"),
       "/sequence/0/events/0/value: not a member of a note event"},
      {"a key given twice", replaced(good, "\"gate\": 5", "\"gate\": 5, \"gate\": 6"),
       "/sequence/0/events/0/gate: given twice"},
      {"a missing member", replaced(good, ", \"gate\": 5", ""),
       "/sequence/0/events/0/gate: missing"},
      {"a missing time", replaced(good, "\"at\": 0, \"note\"", "\"note\""),
       "/sequence/0/events/0/at: missing"},
      {"two kinds in one event", replaced(good, "\"gate\": 5", "\"gate\": 5, \"program\": 1"),
       "/sequence/0/events/0/program: given with \"note\" (an event is of one kind)"},
      {"no kind", replaced(good, "\"note\": 60, ", ""),
       "/sequence/0/events/0: no event: expected a member that names one (delta, note, channel, "
       "program, control, tilde, velo_off, offset, p, chord or f8)"},
      {"a structural event in a track",
       replaced(good, "\"note\": 60, \"velocity\": 64, \"gate\": 5", "\"track_end\": true"),
       "/sequence/0/events/0/track_end: not in a track's events (structural events stand in raw "
       "items only)"},
      {"a time in a raw event", stream_document("    {\"raw\": [{\"at\": 0, \"program\": 1}]}"),
       "/sequence/0/raw/0/at: not a member of a raw event (raw events are written as listed, "
       "without time)"},
      {"a string for an integer", replaced(good, "\"device\": 0", "\"device\": \"0\""),
       "/device: expected an integer, found a string"},
      {"a fraction", replaced(good, "\"device\": 0", "\"device\": 1.5"),
       "/device: expected an integer, found 1.5"},
      {"an integer beyond 64 bits' sign",
       replaced(good, "\"velocity\": 64", "\"velocity\": 18446744073709551615"),
       "/sequence/0/events/0/velocity: 18446744073709551615 is out of range (0 to 127)"},
      {"a negative value", replaced(good, "\"velocity\": 64", "\"velocity\": -1"),
       "/sequence/0/events/0/velocity: -1 is out of range (0 to 127)"},
      {"an object for a list", replaced(good, "\"songs\": []", "\"songs\": {}"),
       "/songs: expected a list, found an object"},
      {"false for a structural event", stream_document("    {\"raw\": [{\"track_end\": false}]}"),
       "/sequence/0/raw/0/track_end: expected true, found false"},
      {"the document is a list", "[1]\n", "the document: expected an object, found a list"},
      {"another version", replaced(good, "\"vek_dump\": 1", "\"vek_dump\": 2"),
       "/vek_dump: 2 is not a version of the document this program reads (1)"},
      {"another kind", replaced(good, "\"kind\": \"song\"", "\"kind\": \"pattern\""),
       "/kind: expected \"all\" or \"song\""},
      {"another format byte", replaced(good, "\"format\": 126", "\"format\": 127"),
       "/format: 127 is neither 126 (7E) nor 10 (0A)"},
      {"a device number", replaced(good, "\"device\": 0", "\"device\": 16"),
       "/device: 16 is out of range (0 to 15)"},
      {"nibbles", replaced(good, "\"nibbles\": \"raw\"", "\"nibbles\": \"hex\""),
       "/nibbles: expected \"raw\" or \"ascii\""},
      {"a missing member of the document", replaced(good, ",\n  \"nibbles\": \"raw\"", ""),
       "/nibbles: missing"},
      {"an at before the one before it",
       stream_document(song_track(note + ",\n" + R"(        {"at": 24, "delta": 24},
        {"at": 24, "program": 1},
        {"at": 10, "program": 2})",
                                  24)),
       "/sequence/0/events/3/at: 10 is before the time of the event before it (24)"},
      {"an end before the last event", stream_document(song_track(replaced(note, "0,", "30,"), 20)),
       "/sequence/0/end: 20 is before the time of the last event (30)"},
      {"a time out of range", stream_document(song_track(replaced(note, "0,", "2147483648,"), 0)),
       "/sequence/0/events/0/at: 2147483648 is out of range (0 to 2147483647)"},
      {"a run too long", stream_document("    {\"f8\": 1048577}"),
       "/sequence/0/f8: 1048577 is out of range (0 to 1048576)"},
      {"a chord root the listings cannot name",
       stream_document("    {\"raw\": [{\"chord\": [12, 0]}]}"),
       "/sequence/0/raw/0/chord/0: 12 is out of range (0 to 11)"},
      {"a chord of three", stream_document("    {\"raw\": [{\"chord\": [1, 0, 0]}]}"),
       "/sequence/0/raw/0/chord: holds 3 values, expected 2 ([ROOT, TYPE])"},
      {"bytes of another kind",
       stream_document("    {\"raw\": [{\"program\": 30, \"bytes\": \"FB 1E\"}]}"),
       "/sequence/0/raw/0/bytes: not the bytes of a program event (FC with 2 bytes)"},
      {"bytes of another length",
       stream_document(
           "    {\"raw\": [{\"note\": 60, \"velocity\": 64, \"gate\": 5, \"bytes\": \"C5 3C\"}]}"),
       "/sequence/0/raw/0/bytes: not the bytes of a note event (C0-CF with 3 bytes or D0-DF with 4 "
       "bytes)"},
      {"bytes that are no hex",
       stream_document("    {\"raw\": [{\"program\": 30, \"bytes\": \"FC1E\"}]}"),
       "/sequence/0/raw/0/bytes: expected the event's 1 to 4 bytes as hex pairs such as \"A0 05\""},
      {"an unknown item", stream_document("    {\"patern\": 1}"),
       "/sequence/0/patern: not a member of an item (a pattern, a song track, {\"f8\": N} or "
       "{\"raw\": [...]})"},
      {"an empty item", stream_document("    {}"),
       "/sequence/0: an empty item (a pattern, a song track, {\"f8\": N} or {\"raw\": [...]} is "
       "expected)"},
      {"a member of another kind of item",
       stream_document(replaced(track, "\"end\": 0", "\"end\": 0,\n      \"tempo\": 1")),
       "/sequence/0/tempo: not a member of a song track"},
      {"a song number", stream_document(song_track(note, 0, 17)),
       "/sequence/0/song: 17 is out of range (1 to 16)"},
      {"a track name", stream_document(replaced(kPattern, "\"C1\"", "\"C3\"")),
       "/sequence/0/tracks/0/track: expected \"C1\", \"C2\", \"BS\" or \"RT\""},
      {"a track given twice",
       stream_document(replaced(kPattern, "      ]\n    }",
                                "        ,{\"track\": \"C1\", \"code\": 0, \"events\": [], "
                                "\"end\": 0}\n      ]\n    }")),
       "/sequence/0/tracks/1/track: the pattern holds C1 already (/sequence/0/tracks/0)"},
      {"a name of 7 characters", stream_document(replaced(kPattern, "PATTERN1", "PATTERN")),
       "/sequence/0/name: expected 8 characters, each from \" \" to \"~\" (other bytes go in "
       "\"name_bytes\")"},
      {"a name beyond ASCII", stream_document(replaced(kPattern, "PATTERN1", "PATTERN\\u00e9")),
       "/sequence/0/name: expected 8 characters, each from \" \" to \"~\" (other bytes go in "
       "\"name_bytes\")"},
      {"name and name_bytes",
       stream_document(
           replaced(kPattern, "\"name\": \"PATTERN1\",",
                    "\"name\": \"PATTERN1\", \"name_bytes\": \"00 00 00 00 00 00 00 00\",")),
       "/sequence/0/name_bytes: given with \"name\" (a pattern has one of them)"},
      {"no name", stream_document(replaced(kPattern, "\"name\": \"PATTERN1\",", "")),
       "/sequence/0/name: missing (or \"name_bytes\")"},
      {"unknown bytes", stream_document(replaced(kPattern, "11 22 33 44 55 66", "11 22 33")),
       "/sequence/0/unknown: expected 6 hex pairs such as \"00 00 00 00 00 00\""},
      {"a pattern's voices", stream_document(replaced(kPattern, "[5, 9, 13, 30]", "[5, 9, 13]")),
       "/sequence/0/voices: holds 3 values, expected 4"},
      {"a pattern's tempo", stream_document(replaced(kPattern, "\"tempo\": 120", "\"tempo\": 256")),
       "/sequence/0/tempo: 256 is out of range (0 to 255)"},
      {"an unfinished event before the end",
       stream_document("    {\"raw\": [{\"unfinished\": \"D0 05\"}, {\"program\": 1}]}"),
       "/sequence/0/raw/1: no event may follow an unfinished one"},
      {"an item after an unfinished event",
       stream_document("    {\"raw\": [{\"unfinished\": \"D0 05\"}]},\n    {\"f8\": 1}"),
       "/sequence/1: no item may follow the unfinished event that ends the stream"},
      {"an unfinished event that is whole",
       stream_document("    {\"raw\": [{\"unfinished\": \"FC 1E\"}]}"),
       "/sequence/0/raw/0/unfinished: expected the first bytes of an event that the stream ends "
       "inside (fewer than its length) as hex pairs such as \"D0 05\""},
      {"a raw pattern header that is not one",
       stream_document("    {\"raw\": [{\"pattern_header\": \"F1 00\"}]}"),
       "/sequence/0/raw/0/pattern_header: expected 32 hex pairs, F3 first"},
      {"a song track after a raw pattern header without its end",
       stream_document(
           "    {\"raw\": [{\"pattern_header\": \"F3 01 04 04 02 50 41 54 54 45 52 4E 31 "
           "FE FE FE FE FE FE FE FE 05 09 0D 1E 11 22 33 44 55 66 78\"}]},\n" +
           track),
       "/sequence/1: a song track cannot follow the pattern header of /sequence/0, which has no "
       "pattern end"},
      {"no block", stream_document(""), "the document holds no block: nothing to write"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    const WriteResult r = write(c.document);
    // Compared as a whole, so a refusal is one message about one place, with no second complaint
    // and no closing text of a normal run.
    EXPECT_EQ(r.err, "\nERROR : " + c.message + "\n");
    EXPECT_EQ(r.status, -1);
    // Nothing may reach the output before the document is accepted in full, because a consumer of
    // standard output could not take back half a dump.
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(write(good).status, 0);
}

TEST(DumpWrite, RefusalsOfSongsSetupAndTheBlocksTheyMake) {
  // No items and no padding, so this base holds nine blocks: the songs and the setup. Each case
  // below changes a single rule of that part.
  const std::string d = full_document(kDefaultSong, "");
  // The only run of a song's map. The text occurs in all eight songs, and replacing it changes the
  // first, hence the places under /songs/0.
  const std::string measures = R"(        {"from": 1, "to": 299, "beat": "4/4"})";
  // The entry count is 501 minus one for the end marker minus the rest: with two bytes of rest 498
  // fit, and 499 are refused. A click of 128 fails on its low byte, 32768 = 128 x 256 on its high
  // byte. The case without a setup block needs a padding of 256, since a stream without any data
  // makes no sequence block and nothing would be missing.
  const Refusal cases[] = {
      {"a gap in the map", replaced(d, measures, R"(        {"from": 1, "to": 8, "beat": "4/4"},
        {"from": 10, "to": 299, "beat": "4/4"})"),
       "/songs/0/measures/1/from: 10 where 9 is expected (the runs cover measures 1 to 299 in "
       "order)"},
      {"a map that ends early",
       replaced(d, measures, R"(        {"from": 1, "to": 200, "beat": "4/4"})"),
       "/songs/0/measures: the runs cover measures 1 to 200, not 1 to 299"},
      {"a run backwards", replaced(d, measures, R"(        {"from": 1, "to": 8, "beat": "4/4"},
        {"from": 9, "to": 5, "beat": "4/4"})"),
       "/songs/0/measures/1/to: 5 is below from (9)"},
      {"a time signature the listing never shows",
       replaced(d, measures, R"(        {"from": 1, "to": 299, "beat": "4/3"})"),
       "/songs/0/measures/0/beat: expected a time signature as the listing shows it, such as "
       "\"4/4\" (other bytes go in \"byte\")"},
      {"beat and byte",
       replaced(d, measures, R"(        {"from": 1, "to": 299, "beat": "4/4", "byte": 28})"),
       "/songs/0/measures/0/byte: given with \"beat\" (a run has one of them)"},
      {"a song value of 80 or above", replaced(d, "\"volume\": [100,", "\"volume\": [128,"),
       "/songs/0/volume/0: 128 is out of range (0 to 127)"},
      {"a tempo above a nibble pair", replaced(d, "\"tempo\": 120", "\"tempo\": 256"),
       "/songs/0/tempo: 256 is out of range (0 to 255)"},
      {"bend of eight", replaced(d, "\"bend\": [64,", "\"bend\": [64, 64,"),
       "/songs/0/bend: holds 8 values, expected 7"},
      {"rest of 80 or above",
       replaced(d, "      ]\n    }", "      ],\n      \"rest\": \"00 80\"\n    }"),
       "/songs/0/rest: byte 1 (80) is out of range (00 to 7F)"},
      {"an entry that ends the list", setup_document("0, 70", "70"),
       "/setup/pattern_sequence/1: 70 would end the list (an entry is 0 to 127 but not 70 or 56)"},
      {"an end marker", setup_document("0", "0"),
       "/setup/end_marker: 0 is neither 70 nor 56 (nor null)"},
      {"too many entries for the payload", setup_document(numbers(499, 1), "70", "01 02"),
       "/setup/pattern_sequence: 499 entries do not fit: with the end marker and 2 bytes of rest, "
       "498 fit"},
      {"null without a full list", setup_document("0, 1", "null"),
       "/setup/pattern_sequence: 2 entries; with \"end_marker\" null the entries fill the payload "
       "(501)"},
      {"a click byte above 127", setup_document("0", "70", "", 128),
       "/setup/click: 128 is out of range (byte 0 and byte 1 each 0 to 127)"},
      {"a click above two bytes of 127", setup_document("0", "70", "", 32768),
       "/setup/click: 32768 is out of range (byte 0 and byte 1 each 0 to 127)"},
      {"a setup without 8 song headers",
       replaced(d, std::string(",\n") + kEmptySong + "\n  ]", "\n  ]"),
       "/setup: the setup block of a full dump follows 8 song headers; /songs holds 7"},
      {"sequence blocks without a setup block",
       replaced(replaced(d, kDefaultSetup, ""), "\"padding\": 0", "\"padding\": 256"),
       "/setup: missing (the sequence blocks of a full dump follow the setup block)"},
      {"a ninth song header",
       replaced(d, "\n  ],\n  \"setup\"", std::string(",\n") + kEmptySong + "\n  ],\n  \"setup\""),
       "/songs/8: a full dump holds at most 8 song headers"},
      {"a setup block in a song data dump", replaced(d, "\"kind\": \"all\"", "\"kind\": \"song\""),
       "/setup: a song data dump holds no setup block"},
      {"bytes after the map of a song data dump's song header",
       replaced(replaced(replaced(d, "\"kind\": \"all\"", "\"kind\": \"song\""), kDefaultSetup, ""),
                "      ]\n    }", "      ],\n      \"rest\": \"01\"\n    }"),
       "/songs/0/rest: the 332-byte song headers of a song data dump hold nothing after the map"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    const WriteResult r = write(c.document);
    EXPECT_EQ(r.err, "\nERROR : " + c.message + "\n");
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.out, "");
  }
}

// Broken text has no place in a document tree yet, so these messages give a line and a column,
// both counted from 1, at the character where reading stopped. In the text with a broken number,
// the minus is in column 7 and the brace that should have been a digit in column 8.
TEST(DumpWrite, TextThatIsNoJsonByLineAndColumn) {
  const Refusal cases[] = {
      {"nothing", "", "line 1, column 1: not JSON (the text ends inside the document)"},
      {"cut off", "{\n  \"vek_dump\": 1,\n",
       "line 3, column 1: not JSON (the text ends inside the document)"},
      {"a bare word", "{\n  \"vek_dump\": 1,\n  kind",
       "line 3, column 3: not JSON (a word or character that JSON does not know)"},
      {"a line break in a string", "{\"a\": \"x\ny\"}",
       "line 1, column 9: not JSON (a line break inside a string)"},
      {"two documents", "{}\n{}",
       "line 2, column 1: not JSON (more text after the end of the document)"},
      {"a trailing comma", "[1,]", "line 1, column 4: not JSON (a value is expected here)"},
      {"no colon", "{\"a\" 1}", "line 1, column 6: not JSON (a colon is expected after the key)"},
      {"a broken number", "{\"a\": -}", "line 1, column 8: not JSON (a broken number)"},
      {"not UTF-8", "{\"a\": \"\xFF\"}", "line 1, column 8: not JSON (a string that is not UTF-8)"},
      // The text is read to its end before anything else is reported.
      {"after a key the document does not know", "{\"foo\": 1, }",
       "line 1, column 12: not JSON (a key in double quotes is expected here)"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    const WriteResult r = write(c.document);
    EXPECT_EQ(r.err, "\nERROR : " + c.message + "\n");
    EXPECT_EQ(r.status, -1);
  }
  // A place past the first read-ahead chunk of 64 KB.
  std::string long_text = "{\"normalised\": [\n";
  for (int i = 0; i < 3000; ++i) long_text += "  \"" + std::string(40, 'x') + "\",\n";
  long_text += "  ]\n}\n";  // the comma before ']' is the fault, on line 3002
  const WriteResult r = write(long_text);
  EXPECT_EQ(r.err, "\nERROR : line 3002, column 3: not JSON (a value is expected here)\n");
}

TEST(DumpWrite, FindingsAreRefusedBeforeAnythingElse) {
  // Replaces the default ending of full_document(), so padding and nibbles have to be repeated
  // here and the document stays valid apart from its findings.
  const std::string tail =
      "  \"padding\": 0,\n  \"nibbles\": \"raw\",\n  \"findings\": [\n"
      "    \"BLOCK 1 CHECK SUM ERROR ( 1A, expected 1D )\",\n"
      "    \"BLOCK 3 DATA BYTE ERROR ( 2 )\"\n  ]\n";
  // The findings are printed as they stand in the document, one on each line, before the error
  // that explains the refusal. The user sees what was wrong with the dump before deciding to
  // remove them.
  const std::string refusal =
      "BLOCK 1 CHECK SUM ERROR ( 1A, expected 1D )\nBLOCK 3 DATA BYTE ERROR ( 2 )\n"
      "\nERROR : the dump had check findings; remove \"findings\" to write it anyway\n";
  WriteResult r = write(full_document(kDefaultSong, "", tail));
  EXPECT_EQ(r.err, refusal);
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.out, "");
  // Before a value out of range, which comes first in the document.
  r = write(full_document(replaced(kDefaultSong, "\"tempo\": 120", "\"tempo\": 300"), "", tail));
  // The tempo of 300 alone would be refused with a place and a range. The same text as before
  // shows that findings win even over an error that stands earlier in the document.
  EXPECT_EQ(r.err, refusal);
  // No findings: the dump is written.
  r = write(full_document(kDefaultSong, "",
                          "  \"padding\": 0,\n  \"nibbles\": \"raw\",\n  \"findings\": []\n"));
  // An empty list counts the same as no list: the dump is written, with its eight songs and the
  // setup.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, end_of_run(9));
}

TEST(DumpWrite, NoDumpOver64MB) {
  // 33 runs of 1048576 F8 bytes: 135168 blocks of 530 bytes.
  std::string items;
  // One F8 item may hold 1048576 bytes at most, so the size has to come from several. 33 x 1048576
  // / 256 gives the 135168 blocks.
  for (int i = 0; i < 33; ++i) items += std::string(i > 0 ? ",\n" : "") + "    {\"f8\": 1048576}";
  WriteResult r = write(stream_document(items));
  EXPECT_EQ(r.err,
            "\nERROR : the dump would be 71639040 bytes, more than the 64 MB that w writes\n");
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.out, "");
  // Times that ask for more: deltas of 4095 for 2147483647 ticks in each of
  // 64 tracks.
  std::string tracks;
  // Here a document of a few kilobytes asks for a huge dump through the end times alone. 524416 x
  // 4095 = 2147483520 leaves 127 ticks, which take one more two-byte delta. The total comes to
  // 262210 blocks of 530 bytes.
  for (int i = 0; i < 64; ++i) {
    tracks += std::string(i > 0 ? ",\n" : "") + song_track("", 2147483647);
  }
  r = write(stream_document(tracks));
  // Each track: F0 00, 524416 deltas of 4095 (BF 7F), A0 7F for the rest of
  // 127, F2: 1048837 data bytes; 64 of them fill 262210 blocks.
  EXPECT_EQ(r.err,
            "\nERROR : the dump would be 138971300 bytes, more than the 64 MB that w writes\n");
}

// ---- Where the dump goes ----------------------------------------------------------------

TEST(DumpWrite, OutGoesThroughTheStoreWholeOrNotAtAll) {
  const std::string d = stream_document(song_track(R"(        {"at": 0, "program": 30})", 0));
  EventStream s;
  s.song_track(0, 0).raw({0xFC, 0x1E}).track_end();
  const std::string dump = text_of(stream_dump(s));
  {
    // The in-memory store records each file by name and content. The path is handed over as typed,
    // the dump arrives as one whole, and standard output stays empty.
    vek::MemoryFileStore files;
    const WriteResult r = write(d, "out/new.syx", &files);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, end_of_run(1));
    // Checked with an assertion that ends the test, since the lines below index the first file.
    ASSERT_EQ(files.files.size(), 1u);
    EXPECT_EQ(files.files[0].first, "out/new.syx");
    EXPECT_EQ(files.files[0].second, dump);
  }
  {
    vek::MemoryFileStore files;
    // A dash means standard output even though a store is at hand, so the store has to remain
    // empty.
    const WriteResult r = write(d, "-", &files);  // standard output
    EXPECT_EQ(r.out, dump);
    EXPECT_TRUE(files.files.empty());
  }
  {
    // A document that is refused leaves no file.
    vek::MemoryFileStore files;
    // Program 300 is out of range, so the refusal comes before the store is called. An existing
    // file of that name would be left as it was.
    const WriteResult r =
        write(replaced(d, "\"program\": 30", "\"program\": 300"), "x.syx", &files);
    EXPECT_EQ(r.status, -1);
    EXPECT_TRUE(files.files.empty());
  }
  {
    // A store that turns down every file stands in for a full disk or a folder without write
    // access. The run then ends with an error that names the file, and the exact comparison shows
    // that no normal end is announced as well.
    class FailingStore final : public vek::FileStore {
     public:
      bool store(const std::string&, const char*, size_t) override { return false; }
    } failing;
    const WriteResult r = write(d, "x.syx", &failing);
    EXPECT_EQ(r.err, "\nERROR : Cannot write file x.syx\n");
    EXPECT_EQ(r.status, -1);
  }
}

TEST(DumpWrite, NeverToATerminal) {
  const std::string d = stream_document(song_track(R"(        {"at": 0, "program": 30})", 0));
  // Goes through run_vek with a command line, unlike write(), because the terminal flag is part of
  // the streams given to the program. The first dash in each argument list makes it read the
  // document from the input stream.
  auto run = [&](std::vector<const char*> args, vek::FileStore* files) {
    vek::MemorySource in(reinterpret_cast<const uint8_t*>(d.data()), d.size());
    vek::StringSink out, err;
    vek::Streams streams{in, out, err};
    streams.out_is_terminal = true;
    streams.files = files;
    const int status = vek::run_vek(static_cast<int>(args.size()), args.data(), streams);
    return WriteResult{out.text, err.text, status};
  };
  vek::MemoryFileStore files;
  WriteResult r = run({"vek", "-", "w"}, &files);
  // The refusal holds whether standard output is implied by a missing name or asked for with a
  // dash, as the next run does.
  EXPECT_EQ(r.err, "\nERROR : Refusing to write a dump to a terminal\n");
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.out, "");
  r = run({"vek", "-", "w", "-"}, &files);
  EXPECT_EQ(r.err, "\nERROR : Refusing to write a dump to a terminal\n");
  // A file is fine.
  r = run({"vek", "-", "w", "out.syx"}, &files);
  // The flag concerns standard output alone. With a file name the dump goes to the store, so the
  // run succeeds although the output is still marked as a terminal.
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(files.files.size(), 1u);
  EXPECT_EQ(files.files[0].first, "out.syx");
}

TEST(DumpWrite, AfterWritingTheSentencesOfNormalisationAndTheMovedHeaders) {
  const std::string d = stream_document(
      "    {\"f8\": 230},\n    " + std::string(kPattern), 0,
      ",\n  \"normalised\": [\n"
      "    \"blocks 10 to 12 share one message: each written as its own message\",\n"
      "    \"4 bytes after the last message: dropped\\u001b[2J\"\n  ]");
  // The order is fixed: the document's own sentences, then the notices of moved headers, then the
  // end of the run. They are held back until the dump is written, so a refused document prints
  // none of them.
  const std::string after =
      "/sequence/1: 26 F8 bytes put before the pattern header, which would start in the last 31 "
      "data bytes of a block\n" +
      end_of_run(2);
  WriteResult r = write(d);
  EXPECT_EQ(r.err,
            "blocks 10 to 12 share one message: each written as its own message\n"
            "4 bytes after the last message: dropped\x1B[2J\n" +
                after);
  // On a terminal no byte of the document's text below a blank or above "~" is shown.
  Capture cap;
  // Set before the run, because the text is filtered as it is written. The control byte then shows
  // as a question mark and the characters after it remain harmless text; without a terminal it is
  // passed on unchanged, as checked above.
  cap.rs().err.set_terminal(true);
  vek::MemorySource in(reinterpret_cast<const uint8_t*>(d.data()), d.size());
  EXPECT_EQ(vek::run_listing_status(cap.rs(), in, "t.json", "w"), 0);
  EXPECT_EQ(cap.err(),
            "blocks 10 to 12 share one message: each written as its own message\n"
            "4 bytes after the last message: dropped?[2J\n" +
                after);
}

// A track start that the listing would take for that of an earlier track
// whose pointer is empty: the empty entry (FEFE, 13 more per block header)
// meets the track start's position, here 65291 = FEFE + 13, one block
// after the header, in block 124 of a full dump.
TEST(DumpWrite, ATrackStartTheListingWouldMisreadIsRefused) {
  // Header at data byte 29128 (block 113, 200 bytes in), C2's F0 at
  // 29288 (block 114, 104 in): position 16 + 9 x 529 + 114 x 529 + 208.
  const std::string items =
      "    {\"f8\": 29128},\n    " + replaced(replaced(kPattern, "\"C1\"", "\"C2\""),
                                              "      \"tracks\": [\n",
                                              "      \"tracks\": [\n        {\"f8\": 128},\n");
  // The fixture's dump of it, pointers as the listing counts them, is listed
  // with C2's start taken for C1's.
  EventStream s;
  // The header ends at 29160, and 128 F8 bytes bring C2's start to 29288. Each data byte takes two
  // payload bytes, which is where 208 = 2 x 104 comes from. The nine blocks before the sequence
  // are the eight songs and the setup.
  s.fill_to(29128).pattern(PatternHeader()).fill_to(29288).track(1).raw({0xC5, 0x3C, 0x40});
  s.track_end().pattern_end();
  const RunResult listed =
      run_bytes(DumpBuilder().song_headers_and_setup().sequence(s).build(), nullptr);
  // Shows first that the clash is real: with correct pointers the listing still names the wrong
  // track. If the listing were changed to tell the two apart, this check would fail and the
  // refusal below would lose its reason.
  EXPECT_NE(listed.out.find("TRACK C1 START"), std::string::npos);
  EXPECT_EQ(listed.out.find("TRACK C2 START"), std::string::npos);

  const WriteResult r = write(full_document(kDefaultSong, items));
  // Item 1 is the pattern, and track entry 1 is C2, because the F8 run before it takes entry 0.
  // The message also tells the user how to get round the clash, and the next lines try that
  // advice.
  EXPECT_EQ(r.err,
            "\nERROR : /sequence/1/tracks/1: the listing would take this track start for that of "
            "C1, whose pointer is empty; an {\"f8\": 1} item before the pattern moves it\n");
  EXPECT_EQ(r.status, -1);
  // One F8 byte earlier in the stream, and it is read as it is meant.
  const WriteResult moved = write(full_document(kDefaultSong, replaced(items, "29128", "29129")));
  // One more data byte shifts the track start by two positions, to 65293, which no longer equals
  // FEFE + 13 = 65291. The header now starts 201 bytes into its block and still fits there, so it
  // is not moved.
  EXPECT_EQ(moved.status, 0);
  const RunResult relisted = run_bytes(Bytes(moved.out.begin(), moved.out.end()), nullptr);
  EXPECT_NE(relisted.out.find("TRACK C2 START"), std::string::npos);
  EXPECT_EQ(relisted.out.find("ABNOMAL"), std::string::npos);
}

// ---- The program itself, on real files -------------------------------------------------

#ifdef _WIN32
int shell_status(const std::string& command) {
  // On Windows system() returns the program's exit status directly, so a status of -1 arrives
  // unchanged.
  return std::system(command.c_str());
}
const int kFatalStatus = -1;
#else
int shell_status(const std::string& command) {
  // On POSIX systems system() returns a wait status from which the exit code has to be extracted.
  // A program ended by a signal has no exit code; -1000 stands for that and cannot equal an
  // expected status.
  const int raw = std::system(command.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1000;
}
// An exit code keeps only the low eight bits, so -1 is seen as 255.
const int kFatalStatus = 255;
#endif

// Opened as binary so that line ends are compared as they are on disk. A file that does not exist
// gives an empty string, which then fails the comparison with a dump.
std::string file_text(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(DumpWrite, TheProgramWritesAFileAndStandardOutputAsBinary) {
  const fs::path dir = make_scratch_dir("vek-w-");
  ASSERT_FALSE(dir.empty());
  const fs::path old = fs::current_path();
  // Made absolute before the working directory changes below, because a relative path to the
  // program would no longer lead to it from the scratch folder.
  const std::string bin = fs::absolute(VEK_BIN).make_preferred().string();
  fs::current_path(dir);
  // Bytes 0A in the dump (a nibble, the count bytes): a text stream would
  // turn each into a line end of its own.
  const std::string d = stream_document(song_track(
      R"(        {"at": 0, "program": 10},
        {"at": 0, "channel": 10},
        {"at": 0, "control": 10, "value": 26})",
      0));
  // The stream is a temporary that is closed at the end of this statement, so the file is complete
  // before the program starts.
  std::ofstream("t.json", std::ios::binary) << d;
  EventStream s;
  s.song_track(0, 0).raw({0xFC, 0x0A, 0xEA, 0xFB, 0x0A, 0x1A}).track_end();
  const std::string dump = text_of(stream_dump(s));

  // Three ways out have to give identical bytes: a file opened by the program, standard output
  // redirected by the shell, and the same with the document arriving on standard input. The
  // program's path is quoted because it may contain blanks.
  EXPECT_EQ(shell_status("\"" + bin + "\" t.json w out.syx 2>err.txt"), 0);
  EXPECT_EQ(file_text("out.syx"), dump);
  EXPECT_EQ(shell_status("\"" + bin + "\" t.json w >std.syx 2>err.txt"), 0);
  EXPECT_EQ(file_text("std.syx"), dump);
  EXPECT_EQ(shell_status("\"" + bin + "\" - w - <t.json >in.syx 2>err.txt"), 0);
  EXPECT_EQ(file_text("in.syx"), dump);
#ifndef _WIN32
  // A directory opens, but cannot be read (Windows does not open one).
  fs::create_directory("d.json");
  EXPECT_EQ(shell_status("\"" + bin + "\" d.json w d.syx 2>err.txt"), kFatalStatus);
  // Opening succeeds and the first read fails, so this tests the read error as such. An unreadable
  // input has to be reported as that, not as an empty document that is no JSON.
  EXPECT_EQ(file_text("err.txt"), "ERROR : Cannot read file d.json\n");
  EXPECT_FALSE(fs::exists("d.syx"));
#endif
  // A refused document leaves nothing behind.
  std::ofstream("bad.json", std::ios::binary) << replaced(d, "\"value\": 26", "\"value\": 260");
  // The value 260 is above 127, so the document is refused after it was read, before any output
  // exists.
  EXPECT_EQ(shell_status("\"" + bin + "\" bad.json w bad.syx 2>err.txt"), kFatalStatus);
  EXPECT_FALSE(fs::exists("bad.syx"));
  size_t entries = 0;
  // Counts leftover temporary files over all the runs above, the successful and the refused ones.
  for (const auto& e : fs::directory_iterator(".")) entries += e.path().extension() == ".tmp";
  EXPECT_EQ(entries, 0u);
  // Restored before the folder is deleted, since Windows does not remove a directory that is in
  // use, and later tests expect to start where this one did. The checks after the change of
  // directory are of the kind that let the test go on, so a failed one still reaches this line.
  fs::current_path(old);
  fs::remove_all(dir);
}

}  // namespace
