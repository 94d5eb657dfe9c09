// L, the file's length: for a song the bar line that every event reaches,
// for a pattern its bars unless an event other than a note off lies past
// them. The note offs a pattern's end cuts are placed in file_pieces.
#include <algorithm>

#include "layout.h"
#include "midi_file.h"
#include "midi_tables.h"

namespace vek::midi {

int64_t file_length(const FileOut& f, const SongHeader* h) {
  // reach: the boundary must be at or after it (a note off's tick, one past
  // any other event's tick); markers count like the other events.
  int64_t reach = 1;
  for (const TrackOut& t : f.tracks) {
    reach = std::max(reach, t.event_reach);
    if (f.is_song) reach = std::max(reach, t.off_reach);
  }
  if (!f.is_song) {
    const int64_t measure = pattern_signature(f.header).measure_ticks();
    const int64_t bars = std::max<int64_t>(f.header[layout::kPatternBarsAt], 1);
    return std::max(bars, (reach + measure - 1) / measure) * measure;
  }
  int64_t end = 0;
  int64_t measure = kWholeNote;
  for (int m = 0; m < kMeasureMapLength; ++m) {
    measure = song_measure(h, m).measure_ticks();
    end += measure;
    if (end >= reach) return end;
  }
  return end + (reach - end + measure - 1) / measure * measure;  // measure 299 repeats
}

}  // namespace vek::midi
