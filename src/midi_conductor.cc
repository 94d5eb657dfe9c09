// The conductor track of a MIDI file: its name, the tempo, the time
// signatures (a song's from its beat/measure map, a pattern's from its
// header) and the markers of the chords.
#include <algorithm>
#include <cstring>
#include <numeric>

#include "layout.h"
#include "midi_file.h"
#include "midi_tables.h"
#include "smf.h"

namespace vek::midi {

namespace {

// A beat/measure map byte; one that the listing shows as M_ERR counts as 4/4.
Signature measure_signature(uint8_t b) {
  if (b == 0 || b > 127) return {};
  switch (b & 7) {
    case 0:
      return {b >> 3, 2};
    case 1:
      return {(b + 8) >> 3, 16};
    case 2:
      return {(b + 8) >> 3, 8};
    case 4:
      return {(b + 8) >> 3, 4};
    default:
      return {};
  }
}

int log2_of(int denominator) {
  int n = 0;
  while ((1 << n) < denominator) ++n;
  return n;
}

uint32_t tempo_micros(int tempo) {
  if (tempo == 0) tempo = 120;
  const uint32_t micros =
      (60000000u + static_cast<uint32_t>(tempo) / 2) / static_cast<uint32_t>(tempo);
  return micros > 0xFFFFFF ? 0xFFFFFF : micros;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

int64_t Signature::measure_ticks() const {
  return numerator * kWholeNote / denominator;
}

void SongHeader::read(const uint8_t* p) {
  present = true;
  tempo = decode_nibble_pair(p[0], p[1]);
  std::memcpy(voices, p + layout::kSongVoicesAt, 8);
  std::memcpy(volumes, p + layout::kSongVolumesAt, 8);
  std::memcpy(pans, p + layout::kSongPansAt, 8);
  std::memcpy(measures, p + layout::kSongMeasuresAt, kMeasureMapLength);
}

Signature pattern_signature(const uint8_t* header) {
  Signature s;
  if (header[layout::kPatternBeatAt] != 0) s.numerator = header[layout::kPatternBeatAt];
  const int unit = header[layout::kPatternBeatUnitAt];
  if (unit == 1 || unit == 2 || unit == 4 || unit == 8 || unit == 16 || unit == 32 || unit == 64)
    s.denominator = unit;
  return s;
}

// The song's measures, from measure 1; measures past 299 repeat measure 299.
Signature song_measure(const SongHeader* h, int m) {
  if (h == nullptr) return {};
  return measure_signature(h->measures[std::min(m, kMeasureMapLength - 1)]);
}

void write_conductor(std::string& out, const FileOut& f, const SongHeader* h, int64_t length) {
  smf::TrackWriter w(out);
  int tempo = 120;
  Signature first;
  if (f.is_song) {
    const std::string name = "SONG " + std::to_string(f.song + 1);
    w.meta(0, 0x03, name);
    if (h != nullptr) tempo = h->tempo;
    first = song_measure(h, 0);
  } else {
    char name[8];
    for (int i = 0; i < 8; ++i) {
      const uint8_t c = f.header[layout::kPatternNameAt + i];
      name[i] = c >= 0x20 && c <= 0x7E ? static_cast<char>(c) : '?';
    }
    const std::string_view title = trimmed({name, 8});
    w.meta(0, 0x03, title.data(), title.size());
    tempo = f.header[layout::kPatternTempoAt];
    first = pattern_signature(f.header);
  }
  const uint32_t micros = tempo_micros(tempo);
  const char tempo_data[3] = {static_cast<char>(micros >> 16), static_cast<char>(micros >> 8),
                              static_cast<char>(micros)};
  w.meta(0, 0x51, tempo_data, 3);

  // At a tick its time signature goes before its markers; the markers of
  // several tracks at one tick keep their stream order.
  // Sorted by their numbers, which take a quarter of the room the markers do.
  std::vector<uint32_t> order(f.markers.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(),
                   [&f](uint32_t a, uint32_t b) { return f.markers[a].tick < f.markers[b].tick; });
  size_t next_marker = 0;
  auto markers_before = [&](int64_t tick) {
    for (; next_marker < order.size() && f.markers[order[next_marker]].tick < tick; ++next_marker) {
      const Marker& m = f.markers[order[next_marker]];
      w.meta(m.tick, 0x06, f.marker_text.data() + m.text_at, m.text_size);
    }
  };
  auto time_signature = [&w](int64_t tick, const Signature& s) {
    const char data[4] = {static_cast<char>(s.numerator), static_cast<char>(log2_of(s.denominator)),
                          24, 8};
    w.meta(tick, 0x58, data, 4);
  };
  time_signature(0, first);
  if (h != nullptr) {  // a new signature at each measure, before L, that differs from the last
    Signature before = first;
    int64_t start = before.measure_ticks();
    for (int m = 1; m < kMeasureMapLength && start < length; ++m) {
      const Signature s = song_measure(h, m);
      if (!(s == before)) {
        markers_before(start);
        time_signature(start, s);
      }
      before = s;
      start += s.measure_ticks();
    }
  }
  markers_before(INT64_MAX);
  w.end(length);
}

}  // namespace vek::midi
