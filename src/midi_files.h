// The files of the MIDI export as the user sees them: their names, in which
// order they are written, the paths and the line for each on standard output.
#pragma once

#include <string>
#include <vector>

#include "io.h"
#include "midi_file.h"
#include "run_state.h"

namespace vek::midi {

/// STEM-songNN.mid for song number s (from 0).
std::string song_file_name(const std::string& stem, int s);

/// STEM-patternNN.mid, with -2, -3, ... for a number seen again.
class PatternNames {
 public:
  std::string next(const std::string& stem, uint8_t number);

 private:
  int seen_[256] = {};
};

/// Writes the files in order, each with its line on standard output; false,
/// with the error on standard error, at the first one that cannot be written.
bool write_files(RunState& rs, const std::string& dir, FileStore& store,
                 const std::vector<const FileOut*>& files,
                 const std::vector<const SongHeader*>& headers);

}  // namespace vek::midi
