// The web page's entry point gives what a run on the command line gives: the
// same listing, messages and status in every mode, an empty option being the
// plain listing, and the dump's name where the listing shows it.
#include <gtest/gtest.h>

#include <string>

#include "capture.h"
#include "example_dump.h"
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

TEST(WebEntry, VoiceNamesAreTheListingsTable) {
  EXPECT_EQ(vek_voice_count(), 35);
  const struct {
    int voice;
    const char* name;
  } cases[] = {
      {0, "Rck Piano "},  {5, "Organ     "},   {16, "Syn  Bass "},
      {30, "Drums     "}, {31, "Voice OFF "},  {34, "VVVVVVVVVV"},
      {35, "?(35)?    "}, {255, "?(255)?   "}, {-1, "?(-1)?    "},
  };
  for (const auto& c : cases) EXPECT_STREQ(vek_voice_name(c.voice), c.name) << c.voice;
}
