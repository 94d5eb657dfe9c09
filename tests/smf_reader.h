// A small, strict reader of Standard MIDI Files for the tests: every chunk
// length, variable-length number and running status is checked, and each
// track comes back as a list of readable events with absolute ticks.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace vekfix {

struct SmfFile {
  int format = 0;
  int division = 0;
  /// One entry per MTrk; each event as "TICK WHAT", for example "480 on 10 36 100",
  /// "0 name C1", "1920 time 3/4", "3840 end". Channels count from 1.
  std::vector<std::vector<std::string>> tracks;
};

/// Throws std::runtime_error at the first byte that breaks the format.
SmfFile read_smf(const std::string& bytes);

}  // namespace vekfix
