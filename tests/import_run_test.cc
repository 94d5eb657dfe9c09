// `vek DUMP i FILE.mid [OUT]` as a whole: j of the dump in the same process,
// the import, w's writer; and the round trip on the example and generated
// dumps: every file of the export read back gives the dump's own document
// but for the losses that the import's rules list. Needs j (option j) and w
// (write_dump_from_document).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "capture.h"
#include "driver.h"
#include "example_dump.h"
#include "import_round_trip.h"
#include "midi_import.h"
#include "scratch.h"

using namespace vekfix;
using nlohmann::ordered_json;
using vek::midi_import::Target;
namespace fs = std::filesystem;

namespace {

std::string document_of(const Bytes& dump) {
  const RunResult r = run_bytes(dump, "j");
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

int messages_in(const std::string& dump) {
  return static_cast<int>(std::count(dump.begin(), dump.end(), '\xF0'));
}

// A dump of random patterns and song tracks, in device form, with the
// events the export writes and the import reads back: notes short and long,
// deltas, controls, programs (drums among them), bends, chords and the
// text-producing events.
Bytes generated_dump(unsigned seed) {
  std::mt19937 rng(seed);
  auto pick = [&](int n) {
    return static_cast<uint8_t>(std::uniform_int_distribution<int>(0, n - 1)(rng));
  };
  auto bar = [&](EventStream& s, bool song, bool drums_channel) {
    for (int step = 0; step < 6; ++step) {
      switch (pick(10)) {
        case 0:
          s.raw({0xFB, pick(128), pick(128)});
          break;
        case 1:
          // Voices 0 to 30. None but Drums on a track of channel 10 (RT,
          // RHYTHM): the export leaves a melodic voice's notes on 10, where
          // the import takes them for drums.
          s.raw({0xFC, drums_channel || pick(3) == 0 ? uint8_t{30} : pick(30)});
          break;
        case 2:
          s.raw({0xFE, pick(128)});
          break;
        case 3:
          if (!song) s.raw({0xFA, pick(12), pick(20)});
          break;
        case 4:
          s.raw({0xF9, pick(100)});
          break;
        default:
          s.raw({uint8_t(0xC0 | pick(16)), uint8_t(30 + pick(60)), pick(128)});
      }
      if (pick(4) == 0)
        s.raw({uint8_t(0xD0 | pick(2)), pick(128), uint8_t(36 + pick(40)), pick(128)});
      s.raw({uint8_t(0x80 | pick(24))});
    }
  };
  EventStream s;
  for (uint8_t n = 1; n <= 3; ++n) {
    if (s.size() % 256 > 256 - 32) s.fill_to(s.size() - s.size() % 256 + 256);
    PatternHeader h;
    h.number = n;
    h.bars = static_cast<uint8_t>(1 + pick(3));
    h.beat_num = static_cast<uint8_t>(2 + pick(4));
    s.pattern(h);
    for (int t = 0; t < 4; ++t) {
      s.track(t);
      bar(s, false, t == 3);
      s.track_end();
    }
    s.pattern_end();
  }
  for (int k = 0; k < 4; ++k) {
    s.song_track(pick(2), k == 3 ? 7 : k);
    // RHYTHM sounds on channel 10, where the import takes every note for a
    // drum's: its first notes must be drums in the dump too.
    if (k == 3) s.raw({0xFC, 30});
    for (int b = 0; b < 3; ++b) bar(s, true, k == 3);
    s.track_end();
  }
  return DumpBuilder().song_headers_and_setup().sequence(s).build();
}

// The document with every track's deltas and the padding left out: what w
// computes itself from "at" and the stream's length.
ordered_json without_deltas(ordered_json doc) {
  doc.erase("padding");
  auto strip = [](ordered_json& track) {
    ordered_json kept = ordered_json::array();
    for (ordered_json& e : track["events"]) {
      if (!e.contains("delta")) kept.push_back(std::move(e));
    }
    track["events"] = std::move(kept);
  };
  for (ordered_json& item : doc["sequence"]) {
    if (item.contains("song")) strip(item);
    if (item.contains("pattern")) {
      for (ordered_json& t : item["tracks"]) {
        if (t.contains("track")) strip(t);
      }
    }
  }
  return doc;
}

class Import : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    dir_ = make_scratch_dir("vek-import");
    ASSERT_FALSE(dir_.empty());
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  RunResult run(std::vector<const char*> args) {
    vek::MemorySource in(nullptr, 0);
    vek::StringSink out, err;
    const int status = vek::run_vek(static_cast<int>(args.size()), args.data(), {in, out, err});
    return RunResult{out.text, err.text, status, 0};
  }
  fs::path old_, dir_;
};

}  // namespace

// Every file of the export, read back into the dump it came from: the
// target's music comes back, and through w the dump's document differs from
// the edited one only where w computes for itself (deltas, padding).
TEST_F(Import, RoundTripOnTheExampleAndGeneratedDumps) {
  std::vector<std::pair<std::string, Bytes>> dumps = {{"example", example_dump()}};
  for (unsigned seed = 1; seed <= 3; ++seed) {
    dumps.push_back({"generated" + std::to_string(seed), generated_dump(seed)});
  }
  for (const auto& [name, dump] : dumps) {
    SCOPED_TRACE(name);
    const ordered_json before = ordered_json::parse(document_of(dump));
    vek::MemoryFileStore files;
    ASSERT_EQ(run_midi(dump, files).status, 0);
    ASSERT_FALSE(files.files.empty());
    for (const auto& [path, bytes] : files.files) {
      SCOPED_TRACE(path);
      const std::optional<Target> target = vek::midi_import::target_from_name(path);
      ASSERT_TRUE(target.has_value());
      ordered_json after = before;
      vek::midi_import::import_file(after, reinterpret_cast<const uint8_t*>(bytes.data()),
                                    bytes.size(), path, *target);
      EXPECT_EQ(round_trip_losses(before, after, *target), std::vector<std::string>());

      const std::string edited = after.dump();
      write_file("edited.json", edited);
      const RunResult w = run({"vek", "edited.json", "w", "out.syx"});
      ASSERT_EQ(w.status, 0) << w.err;
      const Bytes out = [] {
        const std::string s = read_file("out.syx");
        return Bytes(s.begin(), s.end());
      }();
      EXPECT_EQ(run_bytes(out, "c").status, 0);
      EXPECT_EQ(without_deltas(ordered_json::parse(document_of(out))), without_deltas(after));
    }
  }
}

TEST_F(Import, CommandLine) {
  const Bytes dump = example_dump();
  write_file("d.syx", std::string(dump.begin(), dump.end()));
  vek::MemoryFileStore files;
  ASSERT_EQ(run_midi(dump, files).status, 0);
  // example-song01.mid as the export wrote it, under the name a DAW saves.
  write_file("my-song01.mid", files.files[0].second);
  ASSERT_EQ(files.files[0].first, "t-song01.mid");
  const std::string j_start =
      kStart + progress(1, messages_in(std::string(dump.begin(), dump.end())));

  {
    const RunResult r = run({"vek", "d.syx", "i", "my-song01.mid", "out.syx"});
    ASSERT_EQ(r.status, 0) << visible(r.err);
    const std::string out = read_file("out.syx");
    EXPECT_EQ(r.out, "");
    // j's start and progress, then w's end; nothing lost from this file.
    EXPECT_EQ(r.err.substr(0, j_start.size()), j_start);
    const std::string end = normal_end(messages_in(out));
    EXPECT_EQ(r.err.substr(r.err.size() - end.size()), end);
    EXPECT_EQ(r.err.find("NOT IMPORTED"), std::string::npos);
  }
  {
    const RunResult r = run({"vek", "d.syx", "i", "song01.mid", "x.syx"});
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.err, vek::midi_import::no_target_message("song01.mid"));
    EXPECT_FALSE(fs::exists("x.syx"));
  }
  {
    write_file("cut-song01.mid", files.files[0].second.substr(0, 30));
    const RunResult r = run({"vek", "d.syx", "i", "cut-song01.mid", "x.syx"});
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.err, j_start +
                         "\nERROR : cut-song01.mid is not a Standard MIDI File (cut short in the "
                         "chunk at byte 14)\n");
    EXPECT_FALSE(fs::exists("x.syx"));
  }
  {
    // One payload byte changed: a checksum finding.
    Bytes damaged = dump;
    damaged[100] ^= 0x01;
    write_file("bad.syx", std::string(damaged.begin(), damaged.end()));
    const RunResult r = run({"vek", "bad.syx", "i", "my-song01.mid", "x.syx"});
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.err, j_start +
                         "\nERROR : the dump has check findings (vek DUMP c shows them); mend it "
                         "first\n");
    EXPECT_FALSE(fs::exists("x.syx"));
  }
  {
    const RunResult r = run({"vek", "d.syx", "i", "missing-song01.mid", "x.syx"});
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.err, j_start + "ERROR : Cannot open file missing-song01.mid\n");
  }
}
