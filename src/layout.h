#pragma once
// Where the fields of the device's headers lie. The listings and the MIDI
// export read the same bytes, so their offsets are kept here once.

namespace vek::layout {

// Song header block payload.
inline constexpr int kSongTempoAt = 0;
inline constexpr int kSongVoicesAt = 2;
inline constexpr int kSongPitchBendAt = 10;
inline constexpr int kSongVolumesAt = 17;
inline constexpr int kSongPansAt = 25;
inline constexpr int kSongMeasuresAt = 33;
inline constexpr int kSongMeasures = 299;  ///< entries of the beat/measure map

// Pattern header, in data bytes from its F3.
inline constexpr int kPatternBeatAt = 2;
inline constexpr int kPatternBeatUnitAt = 3;
inline constexpr int kPatternBarsAt = 4;
inline constexpr int kPatternNameAt = 5;
inline constexpr int kPatternPointersAt = 13;
inline constexpr int kPatternVoicesAt = 21;
inline constexpr int kPatternTempoAt = 31;

}  // namespace vek::layout
