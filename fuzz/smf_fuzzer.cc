// libFuzzer target: the input is a Standard MIDI File, imported into a small
// document as a song, a pattern it holds and a pattern it does not. Each
// import must end with its result or one of its own errors, and every track
// it writes must be one that the dump's writer takes: times in order and not
// past the track's end, notes, velocities and gates in their ranges.
#include <cstdint>
#include <nlohmann/json.hpp>

#include "midi_import.h"

namespace {

const char* const kDocument = R"({
  "vek_dump": 1, "kind": "all", "device": 0, "format": 126,
  "songs": [{"tempo": 120, "voices": [0, 1, 2, 3, 4, 5, 13, 30],
             "bend": [64, 64, 64, 64, 64, 64, 64], "volume": [100, 100, 100, 100, 90, 90, 110, 127],
             "pan": [1, 0, 2, 1, 1, 1, 1, 1],
             "measures": [{"from": 1, "to": 8, "beat": "4/4"}, {"from": 9, "to": 299, "beat": "3/4"}]}],
  "sequence": [
    {"pattern": 1, "beat": [4, 4], "bars": 2, "name": "PATTERN1", "voices": [5, 9, 13, 30],
     "unknown": "11 22 33 44 55 66", "tempo": 120,
     "tracks": [{"track": "BS", "code": 0, "events": [], "end": 0}]},
    {"song": 1, "track": 1, "events": [{"at": 0, "chord": [0, 0]}], "end": 0}
  ],
  "padding": 0, "nibbles": "raw"
})";

void check_track(const nlohmann::ordered_json& track) {
  int64_t at = 0;
  for (const auto& e : track.at("events")) {
    const int64_t t = e.at("at").get<int64_t>();
    if (t < at) __builtin_trap();
    at = t;
    if (e.contains("note")) {
      const int n = e["note"].get<int>(), v = e["velocity"].get<int>(), g = e["gate"].get<int>();
      if (n < 0 || n > 127 || v < 1 || v > 127 || g < 0 || g > 2047) __builtin_trap();
    }
  }
  if (track.at("end").get<int64_t>() < at) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vek::midi_import::Target;
  static const nlohmann::ordered_json base = nlohmann::ordered_json::parse(kDocument);
  const Target targets[] = {
      {Target::Kind::kSong, 1, 0}, {Target::Kind::kPattern, 1, 0}, {Target::Kind::kPattern, 5, 0}};
  for (const Target& target : targets) {
    nlohmann::ordered_json doc = base;
    try {
      vek::midi_import::import_file(doc, data, size, "f.mid", target);
    } catch (const vek::midi_import::ImportError&) {
      continue;
    }
    for (const auto& item : doc["sequence"]) {
      if (item.contains("song")) check_track(item);
      if (item.contains("pattern")) {
        for (const auto& t : item["tracks"]) check_track(t);
      }
    }
    (void)vek::midi_import::report({});
  }
  return 0;
}
