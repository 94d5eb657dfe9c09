// vek A v B end to end: dumps made by the fixture builder, each pair one
// known edit, their documents made by j; the lines expected are derived by
// hand from the rules of the document and of the comparison.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "capture.h"
#include "driver.h"
#include "fixture.h"
#include "scratch.h"

using namespace vekfix;
namespace fs = std::filesystem;

namespace {

// What the dumps are made of; each test changes one thing.
struct Parts {
  SongHeader song;
  SetupBlock setup;
  PatternHeader pattern;
  Bytes c1 = {0xC5, 60, 64, 0x8C, 0xC5, 62, 64, 0x8C, 0xC5, 64, 64};
  Bytes song_track = {0xE0, 0xFC, 5, 0xC5, 72, 80, 0x98, 0xC5, 74, 80};
  bool second_pattern = false;
  bool third_song_track = false;
  Nibbles form = Nibbles::kRaw;
};

// Eight song headers, the setup, pattern 1 (C1 and RT), an optional
// pattern 2, song 1 track 1, an optional song 1 track 3.
Bytes dump_of(const Parts& p) {
  EventStream s;
  s.pattern(p.pattern);
  s.track(0).raw(p.c1).track_end();
  s.track(3).raw({0xC2, 36, 100}).track_end();
  s.pattern_end();
  if (p.second_pattern) {
    PatternHeader h;
    h.number = 2;
    h.name = "PATTERN2";
    s.pattern(h);
    s.track(0).raw({0xC5, 65, 64}).track_end();
    s.pattern_end();
  }
  s.song_track(0, 0).raw(p.song_track).track_end();
  if (p.third_song_track) s.song_track(0, 2).raw({0xC5, 48, 70}).track_end();
  SongHeader first = p.song;
  first.ascii_tempo = p.form == Nibbles::kAscii;
  return DumpBuilder().song_headers_and_setup(first, p.setup).sequence(s, p.form).build();
}

// The same blocks, all in one message: the block headers follow each other's
// checksums without F7 and message header between them.
Bytes chained(const Bytes& dump) {
  Bytes out(dump.begin(), dump.begin() + 4);
  size_t at = 4;
  while (at < dump.size()) {
    const size_t end =
        std::find(dump.begin() + static_cast<long>(at), dump.end(), 0xF7) - dump.begin();
    out.insert(out.end(), dump.begin() + static_cast<long>(at),
               dump.begin() + static_cast<long>(end));
    at = end + 1 + 4;  // the F7 and the next message header
  }
  out.push_back(0xF7);
  return out;
}

class CompareCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    dir_ = make_scratch_dir("vek-compare-");
    ASSERT_FALSE(dir_.empty());
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  static void write(const char* name, const Bytes& bytes) {
    std::ofstream(name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  static RunResult run(std::vector<const char*> args, const Bytes& standard_input = {}) {
    vek::MemorySource in(standard_input.data(), standard_input.size());
    vek::StringSink out;
    vek::StringSink err;
    int status = vek::run_vek(static_cast<int>(args.size()), args.data(), {in, out, err});
    return RunResult{out.text, err.text, status, 0};
  }
  // A v B on two dumps.
  RunResult compare(const Bytes& a, const Bytes& b) {
    write("a.syx", a);
    write("b.syx", b);
    return run({"vek", "a.syx", "v", "b.syx"});
  }
  fs::path old_, dir_;
};

TEST_F(CompareCommand, EachEditIsReportedExactly) {
  struct Case {
    const char* name;
    void (*edit)(Parts&);
    std::string lines;
  } cases[] = {
      {"song tempo", [](Parts& p) { p.song.tempo = 100; }, "/songs/0/tempo: 120 -> 100\n"},
      {"song voice and pan",
       [](Parts& p) {
         p.song.voices[6] = 14;
         p.song.pan[1] = 2;
       },
       "/songs/0/voices/6: 13 -> 14\n/songs/0/pan/1: 0 -> 2\n"},
      {"measures 9 on in 3/4",
       [](Parts& p) { std::fill(p.song.measures.begin() + 8, p.song.measures.end(), 20); },
       "/songs/0/measures/0/to: 299 -> 8\n"
       "+ /songs/0/measures/1 {\"from\": 9, \"to\": 299, \"beat\": \"3/4\"}\n"},
      {"setup click and clock",
       [](Parts& p) {
         p.setup.click_low = 0x35;
         p.setup.fields[0] = 2;
       },
       "/setup/click: 4660 -> 4661\n/setup/clock: 1 -> 2\n"},
      {"pattern sequence longer", [](Parts& p) { p.setup.sequence.push_back(7); },
       "+ /setup/pattern_sequence/3 7\n"},
      {"renamed pattern", [](Parts& p) { p.pattern.name = "RENAMED1"; },
       "/sequence/0/name: \"PATTERN1\" -> \"RENAMED1\"\n"},
      {"pattern beat, bars, voices and tempo",
       [](Parts& p) {
         p.pattern.beat_num = 3;
         p.pattern.bars = 4;
         p.pattern.voices[2] = 14;
         p.pattern.tempo = 100;
       },
       "/sequence/0/beat/0: 4 -> 3\n/sequence/0/bars: 2 -> 4\n/sequence/0/voices/2: 13 -> 14\n"
       "/sequence/0/tempo: 120 -> 100\n"},
      {"velocity", [](Parts& p) { p.c1[6] = 70; },
       "/sequence/0/tracks/0/events/2/velocity: 64 -> 70\n"},
      {"gate across the short/long boundary",
       [](Parts& p) { p.c1 = {0xC5, 60, 64, 0x8C, 0xD0, 0x14, 62, 64, 0x8C, 0xC5, 64, 64}; },
       "/sequence/0/tracks/0/events/2/gate: 5 -> 20\n"},
      {"inserted note",
       [](Parts& p) {
         p.song_track = {0xE0, 0xFC, 5, 0xC5, 72, 80, 0x8C, 0xC5, 73, 80, 0x8C, 0xC5, 74, 80};
       },
       "+ /sequence/1/events/4 {\"at\": 12, \"note\": 73, \"velocity\": 80, \"gate\": 5}\n"},
      {"deleted note", [](Parts& p) { p.c1 = {0xC5, 60, 64, 0x98, 0xC5, 64, 64}; },
       "- /sequence/0/tracks/0/events/2 {\"at\": 12, \"note\": 62, \"velocity\": 64, \"gate\": "
       "5}\n"},
      {"moved note",
       [](Parts& p) { p.c1 = {0xC5, 60, 64, 0x92, 0xC5, 62, 64, 0x86, 0xC5, 64, 64}; },
       "/sequence/0/tracks/0/events/2/at: 12 -> 18\n"},
      {"new song track", [](Parts& p) { p.third_song_track = true; },
       "+ /sequence/2 {\"song\": 1, \"track\": 3, \"events\": [{\"at\": 0, \"note\": 48, "
       "\"velocity\": 70, \"gate\": 5}], \"end\": 0}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parts edited;
    c.edit(edited);
    const RunResult r = compare(dump_of(Parts()), dump_of(edited));
    EXPECT_EQ(r.out, c.lines);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
  }
}

// Each document is read as hashes of its items, and only the items left
// unmatched are made into text: a difference in the first and the last item,
// items that are equal to others (which hashes alone could match with the
// wrong ones), and dumps that differ only where nothing is compared.
TEST_F(CompareCommand, ItemsMatchedByTheirHashesAsByTheirValues) {
  Parts first_and_last;
  first_and_last.c1[6] = 70;
  first_and_last.song_track[5] = 81;
  const RunResult edges = compare(dump_of(Parts()), dump_of(first_and_last));
  EXPECT_EQ(edges.out,
            "/sequence/0/tracks/0/events/2/velocity: 64 -> 70\n"
            "/sequence/1/events/2/velocity: 80 -> 81\n");
  EXPECT_EQ(edges.status, 1);

  // Song tracks T (song 1 track 1) and U (song 1 track 3) after pattern 1.
  const Bytes t = {0xF0, 0x00, 0xC5, 72, 80, 0xF2};
  const Bytes u = {0xF0, 0x02, 0xC5, 48, 70, 0xF2};
  const std::string kT =
      "{\"song\": 1, \"track\": 1, \"events\": [{\"at\": 0, \"note\": 72, \"velocity\": "
      "80, \"gate\": 5}], \"end\": 0}";
  const std::string kU =
      "{\"song\": 1, \"track\": 3, \"events\": [{\"at\": 0, \"note\": 48, \"velocity\": "
      "70, \"gate\": 5}], \"end\": 0}";
  auto items = [](std::vector<Bytes> tracks) {
    EventStream s;
    s.pattern(PatternHeader());
    s.track(0).raw({0xC5, 60, 64}).track_end();
    s.pattern_end();
    for (const Bytes& track : tracks) s.raw(track);
    return DumpBuilder().song_headers_and_setup().sequence(s).build();
  };
  const struct {
    const char* name;
    std::vector<Bytes> a, b;
    std::string lines;
  } cases[] = {
      // Either order of T and U holds one pair: A's T is left out first,
      // and the two T are not matched although their hashes are equal.
      {"two items swapped", {t, u}, {u, t}, "- /sequence/1 " + kT + "\n+ /sequence/2 " + kT + "\n"},
      // The two T of A are matched with those of B, not the first with B's
      // only T before U.
      {"an item before two equal ones",
       {t, t, u},
       {u, t, t},
       "+ /sequence/1 " + kU + "\n- /sequence/3 " + kU + "\n"},
      {"one of three equal items removed", {t, t, t}, {t, t}, "- /sequence/3 " + kT + "\n"},
      {"an item between equal ones", {t, t}, {t, u, t}, "+ /sequence/2 " + kU + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = compare(items(c.a), items(c.b));
    EXPECT_EQ(r.out, c.lines);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
  }

  // Deltas split otherwise (every "at" kept), F8 bytes between the tracks
  // and between items: nothing is compared there.
  Parts deltas;
  deltas.c1 = {0xC5, 60, 64, 0x86, 0x86, 0xC5, 62, 64, 0x8C, 0xC5, 64, 64};
  const Bytes base = dump_of(Parts());
  EventStream padded;
  padded.pattern(PatternHeader());
  padded.track(0).raw(Parts().c1).track_end();
  padded.raw({0xF8, 0xF8, 0xF8});
  padded.track(3).raw({0xC2, 36, 100}).track_end();
  padded.pattern_end();
  padded.raw({0xF8, 0xF8});
  padded.song_track(0, 0).raw(Parts().song_track).track_end();
  const Bytes f8 = DumpBuilder().song_headers_and_setup().sequence(padded).build();
  for (const Bytes& twin : {dump_of(deltas), f8}) {
    const RunResult r = compare(base, twin);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
  }
  // Past an F8 item, a "+" path counts it in B's items.
  EventStream more = padded;
  more.song_track(0, 2).raw({0xC5, 48, 70}).track_end();
  const RunResult added =
      compare(base, DumpBuilder().song_headers_and_setup().sequence(more).build());
  EXPECT_EQ(added.out, "+ /sequence/3 " + kU + "\n");
  EXPECT_EQ(added.status, 1);
}

TEST_F(CompareCommand, WholePatternRemoved) {
  Parts two;
  two.second_pattern = true;
  const RunResult r = compare(dump_of(two), dump_of(Parts()));
  EXPECT_EQ(r.out,
            "- /sequence/1 {\"pattern\": 2, \"beat\": [4, 4], \"bars\": 2, \"name\": \"PATTERN2\", "
            "\"voices\": [5, 9, 13, 30], \"unknown\": \"11 22 33 44 55 66\", \"tempo\": 120, "
            "\"tracks\": [{\"track\": \"C1\", \"code\": 0, \"events\": [{\"at\": 0, \"note\": 65, "
            "\"velocity\": 64, \"gate\": 5}], \"end\": 0}]}\n");
  EXPECT_EQ(r.status, 1);
}

// The same content in another form: nothing differs.
TEST_F(CompareCommand, TwinsInOtherFormsGiveNothing) {
  const Bytes dump = dump_of(Parts());
  Parts ascii;
  ascii.form = Nibbles::kAscii;
  const struct {
    const char* name;
    Bytes twin;
  } cases[] = {
      {"itself", dump},
      {"ASCII nibbles", dump_of(ascii)},
      {"blocks chained in one message", chained(dump)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = compare(dump, c.twin);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

TEST_F(CompareCommand, EitherDumpFromStandardInput) {
  Parts edited;
  edited.song.tempo = 100;
  write("a.syx", dump_of(Parts()));
  write("b.syx", dump_of(edited));
  const RunResult first = run({"vek", "-", "v", "b.syx"}, dump_of(Parts()));
  EXPECT_EQ(first.out, "/songs/0/tempo: 120 -> 100\n");
  EXPECT_EQ(first.status, 1);
  const RunResult second = run({"vek", "a.syx", "v", "-"}, dump_of(edited));
  EXPECT_EQ(second.out, "/songs/0/tempo: 120 -> 100\n");
  EXPECT_EQ(second.status, 1);
  const RunResult both = run({"vek", "-", "v", "-"}, dump_of(Parts()));
  EXPECT_EQ(both.out, "");
  EXPECT_EQ(both.err, "\nERROR : only one dump can come from standard input\n");
  EXPECT_EQ(both.status, -1);
}

// A dump that cannot be read: what the plain listing writes for it, and its
// status; nothing on standard output. A is read first.
TEST_F(CompareCommand, ADumpThatCannotBeReadEndsAsThePlainListing) {
  const Bytes good = dump_of(Parts());
  const Bytes cut(good.begin(), good.begin() + 3 * 530 + 4 + 12 + 100);  // in block 4's payload
  Bytes bad_header = good;
  bad_header[4 + 11] = 'X';  // block 1's type letters "SX"
  write("good.syx", good);
  write("empty.syx", {});
  write("cut.syx", cut);
  write("header.syx", bad_header);
  const std::string kCut = kStart + progress(1, 3) + "\nBLOCK 4  SIZE ERROR ( 100 )\n";
  const struct {
    std::vector<const char*> args;
    std::string err;
    int status;
  } cases[] = {
      {{"vek", "missing.syx", "v", "good.syx"}, "ERROR : Cannot open file missing.syx\n", -1},
      {{"vek", "good.syx", "v", "missing.syx"}, "ERROR : Cannot open file missing.syx\n", -1},
      {{"vek", "missing.syx", "v", "gone.syx"}, "ERROR : Cannot open file missing.syx\n", -1},
      // The plain listing's message, which shows no option in the buffer.
      {{"vek", "empty.syx", "v", "good.syx"}, "\nQY10 DATA ERROR ( 0 ) : 00 00 00 00\n", -1},
      {{"vek", "cut.syx", "v", "good.syx"}, kCut, -1},
      {{"vek", "good.syx", "v", "cut.syx"}, kCut, -1},
      {{"vek", "cut.syx", "v", "empty.syx"}, kCut, -1},
      {{"vek", "header.syx", "v", "good.syx"},
       kStart + "\nBLOCK 1 HEADER ERROR(1): 04 0A LM  0018SX\n"
                "                         : 04 0A 4C 4D 20 20 30 30 31 38 53 58\n",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.args[1]) + " v " + c.args[3]);
    const RunResult r = run(c.args);
    EXPECT_EQ(visible(r.err), visible(c.err));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, c.status);
  }
  // From standard input as from a file.
  const RunResult piped = run({"vek", "-", "v", "good.syx"}, cut);
  EXPECT_EQ(visible(piped.err), visible(kCut));
  EXPECT_EQ(piped.status, -1);
}

TEST_F(CompareCommand, WithoutASecondDumpTheUsageText) {
  write("a.syx", dump_of(Parts()));
  const RunResult r = run({"vek", "a.syx", "v"});
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("      option = 'v' : COMPARE TWO DUMPS\n"), std::string::npos);
  EXPECT_EQ(r.status, 0);
}

}  // namespace
