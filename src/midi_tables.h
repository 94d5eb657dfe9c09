// The fixed tables of the MIDI export: the time scale, the tracks' labels
// and channels, the General MIDI program of each voice and the drum notes.
#pragma once

#include <cstdint>

namespace vek::midi {

// A dump tick (24 per beat) is 20 file ticks at 480 per quarter note, so no
// time is ever rounded.
constexpr int64_t kTickScale = 20;
constexpr uint16_t kDivision = 480;
constexpr int64_t kWholeNote = 4 * kDivision;

constexpr int kDrumVoice = 30;
constexpr int kDrumChannel = 10;
constexpr int kAbnormalChannel = 16;
/// The voices that have a name in the files (Drums included).
constexpr int kNamedVoices = 31;

// Tracks 1-4, CHO 1, CHO 2 and BASS play on channels 1 to 7 and the rhythm
// track on 10, as the device sends them; the rest fill the channels left.
constexpr uint8_t kSongChannels[16] = {1, 2, 3, 4, 5, 6, 7, 10, 8, 9, 11, 12, 13, 14, 15, 16};
constexpr const char* kSongTrackLabels[8] = {"TRK 1", "TRK 2", "TRK 3", "TRK 4",
                                             "CHO 1", "CHO 2", "BASS",  "RHYTHM"};
constexpr const char* kPatternTrackLabels[4] = {"C1", "C2", "BS", "RT"};
constexpr uint8_t kPatternChannels[4] = {5, 6, 7, 10};
constexpr int kRhythmPatternTrack = 3;

// General MIDI program (from 0) of the voices 0 to 29; Drums and the rest have none.
constexpr uint8_t kGmPrograms[30] = {1,  5,  4,  7,  18, 16, 48, 49, 61, 27, 30, 28, 25, 33, 34,
                                     36, 38, 39, 12, 11, 13, 62, 50, 90, 92, 88, 56, 75, 80, 81};

/// The voice's General MIDI program, or -1 when it has none.
inline int gm_program(int voice) {
  return voice >= 0 && voice < static_cast<int>(sizeof kGmPrograms) ? kGmPrograms[voice] : -1;
}

// The device's drum notes 36-48 and 60-72 as General MIDI drum notes.
constexpr uint8_t kDrumsLow[13] = {36, 35, 38, 40, 45, 47, 50, 39, 49, 37, 51, 42, 46};
constexpr uint8_t kDrumsHigh[13] = {36, 56, 38, 40, 64, 62, 63, 68, 67, 66, 65, 44, 82};

/// A note of a drum track as General MIDI drum note; every other note keeps its number.
inline uint8_t drum_note(uint8_t note) {
  if (note >= 36 && note <= 48) return kDrumsLow[note - 36];
  if (note >= 60 && note <= 72) return kDrumsHigh[note - 60];
  return note;
}

}  // namespace vek::midi
