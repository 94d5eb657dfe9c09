// The web page's entry point gives what a run on the command line gives: the
// same listing, messages and status in every mode, an empty option being the
// plain listing, and the dump's name where the listing shows it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "capture.h"
#include "driver.h"
#include "example_dump.h"
#include "scratch.h"
#include "smf.h"
#include "vek_web.h"

using namespace vekfix;

namespace {

struct EntryRun {
  std::string out;
  std::string err;
  int status;
};

EntryRun run_entry(const Bytes& dump, const char* name, const char* option) {
  EntryRun r;
  r.status = vek_run(dump.data(), dump.size(), name, option);
  r.out.assign(vek_out_data(), vek_out_size());
  r.err.assign(vek_err_data(), vek_err_size());
  return r;
}

}  // namespace

TEST(WebEntry, EveryModeMatchesACommandLineRun) {
  const Bytes whole = example_dump();
  const Bytes cut(whole.begin(), whole.begin() + 1000);
  struct Case {
    const char* entry_option;
    const char* option;  // as on the command line; null when none is given
  } cases[] = {{"", nullptr}, {"d", "d"}, {"a", "a"}, {"s", "s"}, {"q", "q"}, {"x", "x"}};
  for (const Bytes* dump : {&whole, &cut}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string("option '") + c.entry_option + "', " + std::to_string(dump->size()) +
                   " bytes");
      const EntryRun got = run_entry(*dump, "my dump.syx", c.entry_option);
      const RunResult want = run_bytes(*dump, c.option, "my dump.syx");
      EXPECT_EQ(got.status, want.status);
      EXPECT_EQ(got.out, want.out);
      EXPECT_EQ(got.err, want.err);
    }
  }
  EXPECT_NE(run_entry(whole, "my dump.syx", "").out.find("INPUT FILE NAME : my dump.syx\n"),
            std::string::npos);
  EXPECT_EQ(run_entry(cut, "c.syx", "").status, -1);
}

TEST(WebEntry, EachRunReplacesTheLastAndFilesPastTheEndAreNone) {
  const Bytes whole = example_dump();
  run_entry(whole, "e.syx", "a");
  const EntryRun usage = run_entry(whole, "e.syx", "x");
  EXPECT_EQ(usage.out, "");
  EXPECT_EQ(usage.err.rfind("USAGE : VEK file_name option\n", 0), 0u) << visible(usage.err);
  EXPECT_EQ(vek_file_count(), 0);
  EXPECT_EQ(vek_file_name(0), nullptr);
  EXPECT_EQ(vek_file_name(-1), nullptr);
  EXPECT_EQ(vek_file_data(0), nullptr);
  EXPECT_EQ(vek_file_size(0), 0u);
  vek_release();
  EXPECT_EQ(vek_out_size(), 0u);
  EXPECT_EQ(vek_err_size(), 0u);
}

namespace {

EntryRun edit_entry(const std::string& document, const char* pointer, const char* action,
                    int amount) {
  EntryRun r;
  r.status = vek_edit(document.data(), document.size(), pointer, action, amount);
  r.out.assign(vek_out_data(), vek_out_size());
  r.err.assign(vek_err_data(), vek_err_size());
  return r;
}

// A note in a long form for its short gate, so with "bytes"; the document
// as j lays it out, which the edit need not keep.
const std::string kEditDocument = R"({
  "vek_dump": 1,
  "sequence": [
    {"song": 1, "track": 2, "events": [
      {"at": 0, "program": 3},
      {"at": 0, "note": 60, "velocity": 64, "gate": 5, "bytes": "D0 05 3C 40"}
    ], "end": 24}
  ],
  "padding": 0
}
)";

}  // namespace

TEST(WebEntry, AnEditGivesTheEditedDocumentAndNamesTheEdit) {
  const EntryRun up = edit_entry(kEditDocument, "/sequence/0", "transpose", 2);
  EXPECT_EQ(up.status, 0);
  // Members in their order, "bytes" as they were: w puts the new pitch into
  // their bits.
  EXPECT_EQ(up.out,
            "{\"vek_dump\":1,\"sequence\":[{\"song\":1,\"track\":2,\"events\":["
            "{\"at\":0,\"program\":3},"
            "{\"at\":0,\"note\":62,\"velocity\":64,\"gate\":5,\"bytes\":\"D0 05 3C 40\"}"
            "],\"end\":24}],\"padding\":0}\n");
  EXPECT_EQ(up.err, "Song 1 TRK 2: transposed +2");
  EXPECT_EQ(vek_file_count(), 0);

  // The output is a document the next edit takes.
  const EntryRun soft = edit_entry(up.out, "/sequence/0", "velocity", 50);
  EXPECT_EQ(soft.status, 0);
  EXPECT_EQ(soft.err, "Song 1 TRK 2: velocities scaled to 50 %");
  const EntryRun back = edit_entry(soft.out, "/sequence/0", "transpose", -2);
  EXPECT_EQ(back.out,
            "{\"vek_dump\":1,\"sequence\":[{\"song\":1,\"track\":2,\"events\":["
            "{\"at\":0,\"program\":3},"
            "{\"at\":0,\"note\":60,\"velocity\":32,\"gate\":5,\"bytes\":\"D0 05 3C 40\"}"
            "],\"end\":24}],\"padding\":0}\n");
}

TEST(WebEntry, ARefusedEditGivesNoDocumentAndSaysWhy) {
  std::string deep = "{\"sequence\": [";
  for (int i = 0; i < 100000; ++i) deep += '[';
  for (int i = 0; i < 100000; ++i) deep += ']';
  deep += "]}";
  struct Case {
    std::string document;
    const char* pointer;
    const char* action;
    int amount;
    const char* message;
  } cases[] = {
      {kEditDocument, "/sequence/0", "transpose", 68, "note 60 + 68 would be past 127"},
      {kEditDocument, "/sequence/0", "transpose", -61, "note 60 - 61 would be below 0"},
      {kEditDocument, "/sequence/0", "velocity", -10, "velocities cannot be scaled by -10 %"},
      {kEditDocument, "/sequence/1", "transpose", 1, "\"/sequence/1\" names no track"},
      {kEditDocument, "/sequence/0", "pitch", 1, "the track edits are transpose and velocity"},
      {kEditDocument, "/sequence/0", "", 1, "the track edits are transpose and velocity"},
      {kEditDocument.substr(0, 40), "/sequence/0", "transpose", 1, "the document is not JSON"},
      {"", "/sequence/0", "transpose", 1, "the document is not JSON"},
      {kEditDocument + "x", "/sequence/0", "transpose", 1, "the document is not JSON"},
      {deep, "/sequence/0", "transpose", 1,
       "the document nests deeper than a dump's document does"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pointer) + " " + c.action + " " + std::to_string(c.amount));
    const EntryRun r = edit_entry(c.document, c.pointer, c.action, c.amount);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.message);
  }
}

TEST(WebEntry, NamesAreTheListingsOwnTexts) {
  // Note 60 is C3; the drum names cover 36 to 48 and 60 to 72; four beats
  // to the bar and 24 ticks a beat, bar and beat from 1, the bar three
  // digits wide until it needs more.
  struct Case {
    const char* kind;
    int value;
    const char* text;
  } cases[] = {
      {"note", 60, "C3"},
      {"note", 61, "C#3"},
      {"note", 0, "C-2"},
      {"note", 23, "B-1"},
      {"note", 127, "G8"},
      {"note", 128, ""},
      {"note", -1, ""},
      {"drum", 36, "BD1"},
      {"drum", 48, "HHO"},
      {"drum", 60, "BD3"},
      {"drum", 72, "Shkr"},
      {"drum", 35, "?(35)?"},
      {"drum", 100, "?(100)?"},
      {"chord_root", 1, "C#"},
      {"chord_root", 11, "B"},
      {"chord_root", 12, ""},
      {"chord_type", 3, "madd9"},
      {"chord_type", 15, "7-5"},
      {"chord_type", 19, "13"},
      {"chord_type", 20, ""},
      {"voice", 16, "Syn  Bass"},
      {"voice", 31, "Voice OFF"},
      {"voice", 40, "?(40)?"},
      {"pan", 0, "L"},
      {"pan", 1, "C"},
      {"pan", 2, "R"},
      {"pan", 3, "C"},
      {"song_track", 1, "TRK 1"},
      {"song_track", 8, "RHYTHM"},
      {"song_track", 9, "TRACK 9"},
      {"song_track", 16, "TRACK 16"},
      {"song_track", 0, ""},
      {"song_track", 17, ""},
      {"time", 0, "001-1-00"},
      {"time", 40, "001-2-16"},
      {"time", 95, "001-4-23"},
      {"time", 96, "002-1-00"},
      {"time", 95903, "999-4-23"},
      {"time", 95904, "1000-1-00"},
      {"time", 2147483647, "22369622-2-07"},
      {"time", -1, ""},
      {"tempo", 1, ""},
      {"", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.value));
    EXPECT_STREQ(vek_name(c.kind, c.value), c.text);
  }
  EXPECT_STREQ(vek_name(nullptr, 1), "");
  // The last run stays as it was.
  run_entry(example_dump(), "e.syx", "c");
  const size_t out = vek_out_size();
  vek_name("time", 96);
  vek_name("pan", 2);
  EXPECT_EQ(vek_out_size(), out);
  EXPECT_NE(out, 0u);
}

namespace {

// `vek a.syx v b.syx` on the command line, in a scratch directory.
RunResult command_compare(const Bytes& a, const Bytes& b) {
  namespace fs = std::filesystem;
  const fs::path old = fs::current_path();
  const fs::path dir = make_scratch_dir("vek-entry-compare-");
  EXPECT_FALSE(dir.empty());
  fs::current_path(dir);
  for (const auto& [name, bytes] : {std::pair{"a.syx", &a}, std::pair{"b.syx", &b}}) {
    std::ofstream(name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()),
               static_cast<std::streamsize>(bytes->size()));
  }
  const std::vector<const char*> args = {"vek", "a.syx", "v", "b.syx"};
  vek::MemorySource in(nullptr, 0);
  vek::StringSink out;
  vek::StringSink err;
  const int status = vek::run_vek(static_cast<int>(args.size()), args.data(), {in, out, err});
  fs::current_path(old);
  fs::remove_all(dir);
  return RunResult{out.text, err.text, status, 0};
}

}  // namespace

TEST(WebEntry, ACompareIsTheCommandsComparison) {
  const Bytes plain = DumpBuilder().song_headers_and_setup().build();
  SongHeader slower;
  slower.tempo = 100;
  const Bytes edited = DumpBuilder().song_headers_and_setup(slower).build();
  const Bytes example = example_dump();
  const Bytes cut(example.begin(), example.begin() + 1000);
  const Bytes empty;
  struct Case {
    const char* name;
    const Bytes* a;
    const Bytes* b;
    int status;
    const char* lines;  // null where the status says that a dump could not be read
  } cases[] = {
      {"itself", &plain, &plain, 0, ""},
      {"a tempo", &plain, &edited, 1, "/songs/0/tempo: 120 -> 100\n"},
      {"the other way", &edited, &plain, 1, "/songs/0/tempo: 100 -> 120\n"},
      {"B cut inside a block", &plain, &cut, -1, nullptr},
      {"A cut inside a block", &cut, &plain, -1, nullptr},
      {"B empty", &example, &empty, -1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int status =
        vek_compare(c.a->data(), c.a->size(), "a.syx", c.b->data(), c.b->size(), "b.syx");
    const std::string out(vek_out_data(), vek_out_size());
    const std::string err(vek_err_data(), vek_err_size());
    const RunResult want = command_compare(*c.a, *c.b);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(status, want.status);
    EXPECT_EQ(out, want.out);
    EXPECT_EQ(err, want.err);
    if (c.lines != nullptr) {
      EXPECT_EQ(out, c.lines);
      EXPECT_EQ(err, "");
    } else {
      EXPECT_NE(err.find("ERROR"), std::string::npos) << visible(err);
    }
    EXPECT_EQ(vek_file_count(), 0);
  }
}

namespace {

EntryRun import_entry(const Bytes& dump, const std::string& midi, const char* midi_name,
                      const char* target) {
  EntryRun r;
  r.status =
      vek_import(dump.data(), dump.size(), "my dump.syx",
                 reinterpret_cast<const uint8_t*>(midi.data()), midi.size(), midi_name, target);
  r.out.assign(vek_out_data(), vek_out_size());
  r.err.assign(vek_err_data(), vek_err_size());
  return r;
}

// `vek "my dump.syx" i NAME` in a scratch directory holding both files, the
// dump on standard output.
RunResult import_command(const Bytes& dump, const std::string& midi, const std::string& name) {
  const std::filesystem::path old = std::filesystem::current_path();
  const std::filesystem::path dir = make_scratch_dir("vek-web-import");
  EXPECT_FALSE(dir.empty());
  std::filesystem::current_path(dir);
  std::ofstream("my dump.syx", std::ios::binary)
      .write(reinterpret_cast<const char*>(dump.data()), static_cast<std::streamsize>(dump.size()));
  std::ofstream(name, std::ios::binary)
      .write(midi.data(), static_cast<std::streamsize>(midi.size()));
  std::vector<const char*> args = {"vek", "my dump.syx", "i", name.c_str()};
  vek::MemorySource in(nullptr, 0);
  vek::StringSink out, err;
  const int status = vek::run_vek(static_cast<int>(args.size()), args.data(), {in, out, err});
  std::filesystem::current_path(old);
  std::filesystem::remove_all(dir);
  return RunResult{out.text, err.text, status, 0};
}

std::string smf_track(const std::function<void(vek::smf::TrackWriter&)>& events) {
  std::string body;
  {
    vek::smf::TrackWriter w(body);
    events(w);
  }
  std::string chunk;
  vek::smf::put_track_header(chunk, body.size());
  return chunk + body;
}

// Division 96: a tempo of 120 at 0 and another at bar 2 (counted); TRK 1 on
// channel 1 with an aftertouch (counted) and a note of 600 beats, 14400
// device ticks, cut to the gate 2047 (counted); a second MTrk whose name
// also says TRK 1, skipped as the third MTrk of the file.
std::string lossy_song_file() {
  std::string file;
  vek::smf::put_header(file, 1, 3, 96);
  file += smf_track([](vek::smf::TrackWriter& w) {
    w.meta(0, 0x51, std::string("\x07\xA1\x20", 3));
    w.meta(384, 0x51, std::string("\x09\x27\xC0", 3));
    w.end(384);
  });
  file += smf_track([](vek::smf::TrackWriter& w) {
    w.meta(0, 0x03, "TRK 1");
    w.channel(0, 0x90, 60, 100, 3);
    w.channel(96, 0xD0, 40, 0, 2);
    w.channel(96 * 600, 0x80, 60, 64, 3);
    w.end(96 * 600);
  });
  file += smf_track([](vek::smf::TrackWriter& w) {
    w.meta(0, 0x03, "TRK 1 again");
    w.channel(0, 0x90, 64, 100, 3);
    w.channel(96, 0x80, 64, 64, 3);
    w.end(96);
  });
  return file;
}

}  // namespace

// The page's import is the command's: the same dump and messages, for every
// file of the export read back into its own song or pattern and for a file
// with losses, whose messages are worked out from the import's rules.
TEST(WebEntry, AnImportGivesWhatTheCommandGives) {
  const Bytes dump = example_dump();
  vek::MemoryFileStore files;
  ASSERT_EQ(run_midi(dump, files).status, 0);
  ASSERT_EQ(files.files.size(), 4u);
  std::vector<std::pair<std::string, std::string>> cases(files.files.begin(), files.files.end());
  cases.push_back({"t-song01.mid", lossy_song_file()});
  for (const auto& [name, midi] : cases) {
    SCOPED_TRACE(name);
    const EntryRun got = import_entry(dump, midi, name.c_str(), name.c_str());
    const RunResult want = import_command(dump, midi, name);
    EXPECT_EQ(got.status, 0) << visible(got.err);
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.out, want.out);
    EXPECT_EQ(got.err, want.err);
    EXPECT_EQ(got.out.rfind("\xF0\x43", 0), 0u);
    EXPECT_EQ(vek_file_count(), 0);
  }
  const EntryRun lossy = import_entry(dump, lossy_song_file(), "t-song01.mid", "t-song01.mid");
  EXPECT_NE(lossy.err.find("\n*** VEK START ***\n"), std::string::npos);
  EXPECT_NE(lossy.err.find("\nSKIPPED TRACK 3 ( TRK 1 again )\n"
                           "\nNOT IMPORTED : 1 events, 1 notes cut to the longest gate, 0 drum "
                           "notes, 0 programs, 1 tempos or signatures\n"
                           "\n*** VEK NORMAL END ***\n"),
            std::string::npos)
      << visible(lossy.err);
  // The long note is in song 1's TRK 1, cut to the longest gate.
  const RunResult doc = run_bytes(Bytes(lossy.out.begin(), lossy.out.end()), "j");
  ASSERT_EQ(doc.status, 0);
  EXPECT_NE(doc.out.find("{\"at\": 0, \"note\": 60, \"velocity\": 100, \"gate\": 2047}"),
            std::string::npos);
}

// The target is the one given, whatever the file's name: a song's file
// imported under another name gives the dump the command gives for it under
// the song's name; the messages name the file as given.
TEST(WebEntry, AnImportGoesIntoTheTargetGivenWhateverTheFileIsCalled) {
  const Bytes dump = example_dump();
  const std::string midi = lossy_song_file();
  const RunResult want = import_command(dump, midi, "t-song02.mid");
  ASSERT_EQ(want.status, 0) << visible(want.err);
  for (const char* target : {"t-song02.mid", "example-song02.mid", "-song02.mid"}) {
    SCOPED_TRACE(target);
    const EntryRun got = import_entry(dump, midi, "from the DAW.mid", target);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, want.out);
    EXPECT_EQ(got.err, want.err);
  }
  // Into song 1 it is another dump.
  EXPECT_NE(import_entry(dump, midi, "from the DAW.mid", "-song01.mid").out, want.out);
}

TEST(WebEntry, ARefusedImportWritesNoDumpAndSaysWhy) {
  const Bytes dump = example_dump();
  const std::string midi = lossy_song_file();
  Bytes damaged = dump;
  damaged[100] ^= 0x01;  // a payload byte: a checksum finding
  const std::string j_start =
      kStart + progress(1, static_cast<int>(std::count(dump.begin(), dump.end(), 0xF0)));
  struct Case {
    const Bytes* dump;
    std::string midi;
    const char* target;
    std::string err;
  } cases[] = {
      {&dump, midi, "song01.mid",
       "\nERROR : song01.mid does not say which song or pattern it is (a name ending in "
       "-song03.mid or -pattern05.mid)\n"},
      {&dump, midi, "",
       "\nERROR :  does not say which song or pattern it is (a name ending in -song03.mid or "
       "-pattern05.mid)\n"},
      {&dump, midi, "-song17.mid",
       "\nERROR : -song17.mid does not say which song or pattern it is (a name ending in "
       "-song03.mid or -pattern05.mid)\n"},
      {&dump, midi.substr(0, 30), "-song01.mid",
       j_start +
           "\nERROR : daw.mid is not a Standard MIDI File (cut short in the chunk at byte 14)\n"},
      {&dump, "", "-song01.mid",
       j_start + "\nERROR : daw.mid is not a Standard MIDI File (no MThd chunk at its start)\n"},
      {&damaged, midi, "-song01.mid",
       j_start + "\nERROR : the dump has check findings (vek DUMP c shows them); mend it first\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + std::string(" ") + std::to_string(c.midi.size()));
    EntryRun r;
    r.status = vek_import(c.dump->data(), c.dump->size(), "d.syx",
                          reinterpret_cast<const uint8_t*>(c.midi.data()), c.midi.size(), "daw.mid",
                          c.target);
    r.out.assign(vek_out_data(), vek_out_size());
    r.err.assign(vek_err_data(), vek_err_size());
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err) << visible(r.err);
  }
  // No bytes at all, as a page with an empty file may hand them over.
  EXPECT_EQ(vek_import(dump.data(), dump.size(), "d.syx", nullptr, 0, "daw.mid", "-song01.mid"),
            -1);
  EXPECT_EQ(
      std::string(vek_err_data(), vek_err_size()),
      j_start + "\nERROR : daw.mid is not a Standard MIDI File (no MThd chunk at its start)\n");
}

TEST(WebEntry, TheVoiceCountIsWhereTheNamesEnd) {
  EXPECT_EQ(vek_voice_count(), 35);
  EXPECT_STREQ(vek_name("voice", 34), "VVVVVVVVVV");
  EXPECT_STREQ(vek_name("voice", 35), "?(35)?");
}
