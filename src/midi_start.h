// The start of a track: what opens every MTrk but the conductor and UNKNOWN
// at tick 0, and the starting voice, which the program events at time 0
// before the first note replace (they are folded into the start).
#pragma once

#include <cstdint>

namespace vek::smf {
class TrackWriter;
}

namespace vek::midi {

class TrackStart {
 public:
  /// voice: the header voice, -1 for none; volume and pan: controls 7 and 10, -1 for none.
  void open(const char* label, int voice, int volume, int pan);
  /// A program event folded into the start.
  void fold(int voice) { voice_ = voice; }
  const char* label() const { return label_; }
  /// FF 03, FF 04, control 121, program, controls 7 and 10 at tick 0 on the
  /// starting channel (from 1); drums: the track is a drum track after the folding.
  void write(smf::TrackWriter& w, bool drums, int channel) const;

 private:
  char label_[12] = {};
  int voice_ = -1;
  int volume_ = -1;
  int pan_ = -1;
};

}  // namespace vek::midi
