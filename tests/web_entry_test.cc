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
