// Runs the program, or single operations of it, with both streams in memory.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fixture.h"
#include "io.h"
#include "run_state.h"

namespace vekfix {

struct RunResult {
  std::string out;
  std::string err;
  int status;
  int32_t stream_pos;  ///< where the run's position stood at its end
};

/// The listing run on in-memory input, as if the file were named `name`.
/// A null option means none was given.
RunResult run_bytes(const Bytes& input, const char* option, const char* name = "t.syx");

/// The MIDI export (option m) on in-memory input, its files handed to
/// `files`, as if the directory `dir` had been named ("" for none).
RunResult run_midi(const Bytes& input, vek::FileStore& files, const char* dir = "",
                   const char* name = "t.syx");

/// A RunState whose two streams are memory buffers, for driving single
/// operations.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  vek::RunState& rs() { return *rs_; }
  /// Everything written to standard output so far.
  std::string out();
  std::string err();
  /// Runs f, which is expected to end the run; returns the status it ended with.
  template <typename F>
  int ends_with(F f) {
    try {
      f();
    } catch (const vek::RunEnd& end) {
      return end.status;
    }
    return 1000;  // did not end
  }

 private:
  vek::StringSink out_;
  vek::StringSink err_;
  std::unique_ptr<vek::RunState> rs_;
};

/// The banner of the plain, dump and all-information listings for "t.syx".
extern const char* const kBanner;

/// The standard error texts of every run: the start banner, the progress
/// lines of blocks `from` to `to`, and the normal end after `blocks` blocks.
extern const std::string kStart;
std::string progress(int from, int to);
std::string normal_end(int blocks);
/// The opening texts of the SC-like and QYT texts for "t.syx".
extern const char* const kScPreamble;
extern const char* const kQytPreamble;

/// Shows \r, \t and trailing blanks, for failure messages.
std::string visible(const std::string& s);

}  // namespace vekfix
