// What the MIDI export keeps of one file until the run ends, and how the
// file is put together then: its length L, its conductor track (tempo, time
// signatures, markers) and the chunks around the track bodies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "io.h"
#include "sequence.h"

namespace vek::midi {

constexpr int kMeasureMapLength = 299;

/// A time signature as numerator and denominator.
struct Signature {
  int numerator = 4;
  int denominator = 4;
  bool operator==(const Signature&) const = default;
  int64_t measure_ticks() const;
};

/// What a song header gives the song's file and its tracks.
struct SongHeader {
  bool present = false;
  uint8_t tempo = 0;
  uint8_t voices[8] = {};
  uint8_t volumes[8] = {};
  uint8_t pans[8] = {};
  uint8_t measures[kMeasureMapLength] = {};

  /// From the block's payload.
  void read(const uint8_t* payload);
  /// Control 7 and control 10 of a track's start.
  int volume(int track) const { return volumes[track] & 0x7F; }
  int pan(int track) const { return pans[track] == 0 ? 0 : pans[track] == 2 ? 127 : 64; }
};

/// A note off still to come when its track closed: written once the file's
/// length is known, at the end at the latest.
struct LateOff {
  int64_t tick;
  uint8_t status, note;
};

/// A chord's marker, bound for the conductor track.
struct Marker {
  int64_t tick;
  uint32_t text_at;  ///< in FileOut::marker_text
  uint32_t text_size;
};

/// One finished track: its events from tick 0, without the note offs after
/// its last other event and without the end of track.
struct TrackOut {
  const char* body = nullptr;  ///< where the track's writer left it
  size_t body_size = 0;
  int64_t last_tick = 0;
  uint8_t running = 0;                  ///< the body's running status at its end
  int64_t event_reach = 0;              ///< one tick past the last event that is not a note off
  int64_t off_reach = 0;                ///< the last note off's tick
  size_t late_begin = 0, late_end = 0;  ///< its note offs in FileOut::late
  int32_t notes = 0;
};

struct FileOut {
  std::string name;
  bool is_song = false;
  int song = 0;                               ///< from 0
  uint8_t header[kPatternHeaderLength] = {};  ///< a pattern's header event
  std::vector<TrackOut> tracks;
  std::vector<LateOff> late;
  std::vector<Marker> markers;  ///< in stream order
  std::string marker_text;

  void add_marker(int64_t tick, std::string_view text);
};

/// The file's length L in file ticks; h is the song's header, if any.
int64_t file_length(const FileOut& f, const SongHeader* h);

/// The conductor track's data: name, tempo, time signatures and markers, FF 2F at length.
void write_conductor(std::string& out, const FileOut& f, const SongHeader* h, int64_t length);

/// The file's bytes in order; the pieces lie in frame and in the track bodies.
std::vector<FileStore::Piece> file_pieces(const FileOut& f, const SongHeader* h,
                                          std::string& frame);

/// The signature of a song's measure m (from 0); without a header, 4/4.
Signature song_measure(const SongHeader* h, int m);

/// A pattern header's time signature.
Signature pattern_signature(const uint8_t* header);

}  // namespace vek::midi
