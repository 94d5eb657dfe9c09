/*
 * Resolves a JSON Pointer to one track's event array inside the document and changes its note
 * events in place, transposing pitches or scaling velocities. edit_track is the entry: find_track
 * picks the pattern or the song branch, which returns a Track pointing into the document, and the
 * chosen edit then works through that pointer. Both edits read the events twice, first to validate
 * and then to write, so a refusal comes before the first change. A refusal travels back as a
 * non-empty sentence; on success the track's name, extended by what was done, becomes the
 * description.
 */
#include "doc_edit.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "midi_tables.h"

namespace vek {

namespace {

using Json = nlohmann::ordered_json;

constexpr int kSongs = 16;
constexpr int kSongTracks = 16;
// Tracks 1 to 8 have a fixed label and may have a voice in the song header; tracks 9 to 16 are
// named by number and get no header voice.
constexpr int kHeaderTracks = 8;

/// The value when it is an integer within lo..hi (lo >= 0).
std::optional<int64_t> integer_in(const Json& v, int64_t lo, int64_t hi) {
  int64_t i;
  // The library counts an unsigned value as an integer too, so this case comes first: the value is
  // compared with hi while still unsigned, and one above INT64_MAX is refused before the cast
  // could turn it negative.
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(hi)) return std::nullopt;
    i = static_cast<int64_t>(u);
  } else if (v.is_number_integer()) {
    i = v.get<int64_t>();
  } else {
    return std::nullopt;
  }
  if (i < lo || i > hi) return std::nullopt;
  return i;
}

// Looks a member up without creating it. Null means that the key is absent or that the value is no
// object, so callers need no type check of their own.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

/// An array index as RFC 6901 writes it: digits, no leading zero.
std::optional<size_t> array_index(std::string_view token) {
  // At most nine digits keep n below 10^9, so the sum cannot overflow even a 32-bit size_t. "0"
  // and "12" pass; "", "012" and "1/events" do not.
  if (token.empty() || token.size() > 9) return std::nullopt;
  if (token.size() > 1 && token[0] == '0') return std::nullopt;
  size_t n = 0;
  for (const char c : token) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<size_t>(c - '0');
  }
  return n;
}

/// The pointer as the page may show it: the page passes whatever it holds.
std::string printable(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    // Where char is signed, bytes from 80 up are negative and fall under the first test; where it
    // is unsigned, the second catches them. Each byte of a UTF-8 sequence thus becomes its own
    // '?'.
    if (c < 0x20 || c > 0x7E) c = '?';
  }
  return s;
}

// A track found in the document. It owns its name but not its events: the pointer holds only while
// the document lives and its arrays and objects are not restructured, which is why the edits
// replace values and add or remove nothing.
struct Track {
  Json* events = nullptr;
  std::string name;  ///< "Pattern 03 BS", "Song 1 TRK 2"
  bool rhythm = false;
  // Empty when there is no header voice to read or it is not a non-negative integer; it then
  // compares unequal to the drum voice.
  std::optional<int64_t> header_voice;
};

std::optional<Track> pattern_track(Json& item, size_t index) {
  const Json* number = member(item, "pattern");
  // On a mutable object, operator[] inserts a null member for a missing key. Asking contains first
  // keeps a failed lookup from changing the document; the same holds for "events" and "sequence"
  // below.
  Json* const tracks = item.is_object() && item.contains("tracks") ? &item["tracks"] : nullptr;
  if (number == nullptr || tracks == nullptr || !tracks->is_array() || index >= tracks->size()) {
    return std::nullopt;
  }
  const std::optional<int64_t> pattern = integer_in(*number, 0, 255);
  Json& track = (*tracks)[index];
  const Json* label = member(track, "track");
  if (!pattern || label == nullptr || !label->is_string() || !track.contains("events")) {
    return std::nullopt;
  }
  Json& events = track["events"];
  if (!events.is_array()) return std::nullopt;
  const std::string& text = label->get_ref<const std::string&>();
  // The label, not the position in "tracks", decides which track this is and whether it is the
  // rhythm track. An unknown label makes the lookup fail.
  for (int t = 0; t < 4; ++t) {
    if (text != midi::kPatternTrackLabels[t]) continue;
    Track found;
    found.events = &events;
    char name[32];
    std::snprintf(name, sizeof name, "Pattern %02d %s", static_cast<int>(*pattern), text.c_str());
    found.name = name;
    found.rhythm = t == midi::kRhythmPatternTrack;
    return found;
  }
  return std::nullopt;
}

std::optional<Track> song_track(const Json& document, Json& item) {
  const Json* song_value = member(item, "song");
  const Json* track_value = member(item, "track");
  if (song_value == nullptr || track_value == nullptr || !item.contains("events")) {
    return std::nullopt;
  }
  const std::optional<int64_t> song = integer_in(*song_value, 1, kSongs);
  const std::optional<int64_t> track = integer_in(*track_value, 1, kSongTracks);
  Json& events = item["events"];
  if (!song || !track || !events.is_array()) return std::nullopt;
  Track found;
  found.events = &events;
  char name[32];
  if (*track <= kHeaderTracks) {
    std::snprintf(name, sizeof name, "Song %d %s", static_cast<int>(*song),
                  midi::kSongTrackLabels[*track - 1]);
  } else {
    std::snprintf(name, sizeof name, "Song %d TRACK %d", static_cast<int>(*song),
                  static_cast<int>(*track));
  }
  found.name = name;
  // The header of song S is /songs/S-1, as the export reads the S-th header
  // block; a track without one has no voice that says drums.
  const Json* songs = member(document, "songs");
  // Each step down to the voice is checked for presence, type and length. A gap leaves
  // header_voice empty but still returns the track, since a missing header is no reason to refuse
  // it.
  if (*track <= kHeaderTracks && songs != nullptr && songs->is_array() &&
      songs->size() >= static_cast<size_t>(*song)) {
    const Json* voices = member((*songs)[static_cast<size_t>(*song - 1)], "voices");
    if (voices != nullptr && voices->is_array() && voices->size() >= static_cast<size_t>(*track)) {
      found.header_voice = integer_in((*voices)[static_cast<size_t>(*track - 1)], 0, INT64_MAX);
    }
  }
  return found;
}

// Splits the pointer by hand. For "/sequence/3/tracks/1" the rest is "3/tracks/1", the item index
// 3 and the track index 1; with no second slash the item itself must be a song track. Anything
// after the track index makes array_index fail, so deeper pointers name no track.
std::optional<Track> find_track(Json& document, std::string_view pointer) {
  constexpr std::string_view kSequence = "/sequence/";
  constexpr std::string_view kTracks = "/tracks/";
  if (!pointer.starts_with(kSequence) || !document.is_object() || !document.contains("sequence")) {
    return std::nullopt;
  }
  Json& sequence = document["sequence"];
  std::string_view rest = pointer.substr(kSequence.size());
  const size_t slash = rest.find('/');
  const std::optional<size_t> item_index = array_index(rest.substr(0, slash));
  if (!sequence.is_array() || !item_index || *item_index >= sequence.size()) return std::nullopt;
  Json& item = sequence[*item_index];
  if (slash == std::string_view::npos) return song_track(document, item);
  rest = rest.substr(slash);
  if (!rest.starts_with(kTracks)) return std::nullopt;
  const std::optional<size_t> track_index = array_index(rest.substr(kTracks.size()));
  if (!track_index) return std::nullopt;
  return pattern_track(item, *track_index);
}

/// The place of an event's member, for a refusal.
std::string member_place(std::string_view pointer, size_t event, const char* key) {
  return printable(pointer) + "/events/" + std::to_string(event) + "/" + key;
}

std::string not_a_value(std::string_view pointer, size_t event, const char* key) {
  return member_place(pointer, event, key) + ": expected an integer from 0 to 127";
}

const char* const kDrumSounds = ": its notes are drum sounds, not pitches";

std::string transpose(Track& track, std::string_view pointer, int semitones) {
  if (track.rhythm) return std::string("RT is the rhythm track") + kDrumSounds;
  if (track.header_voice == midi::kDrumVoice) {
    return std::string("the song header gives this track voice 30 (Drums)") + kDrumSounds;
  }
  Json& events = *track.events;
  // The extremes start at the opposite ends of the range, so the first note replaces both or
  // equals the start value.
  int64_t lowest = 127;
  int64_t highest = 0;
  bool drums = false;
  for (size_t i = 0; i < events.size(); ++i) {
    const Json& event = events[i];
    if (const Json* program = member(event, "program")) {
      // The verdict waits until the loop has ended: a drum program anywhere, even after the last
      // note, refuses the whole track, and an invalid note is reported ahead of it.
      if (integer_in(*program, 0, INT64_MAX) == midi::kDrumVoice) drums = true;
    }
    const Json* note = member(event, "note");
    if (note == nullptr) continue;
    const std::optional<int64_t> n = integer_in(*note, 0, 127);
    if (!n) return not_a_value(pointer, i, "note");
    lowest = std::min(lowest, *n);
    highest = std::max(highest, *n);
  }
  if (drums) return std::string("the track has a program event 30 (Drums)") + kDrumSounds;
  // Only the extreme note can leave the range; naming it says how far the
  // track can go.
  char why[64];
  if (semitones > 0 && highest + semitones > 127) {
    std::snprintf(why, sizeof why, "note %d + %d would be past 127", static_cast<int>(highest),
                  semitones);
    return why;
  }
  if (semitones < 0 && lowest + semitones < 0) {
    // Widened before the negation, because the lowest int has no positive counterpart in int.
    std::snprintf(why, sizeof why, "note %d - %lld would be below 0", static_cast<int>(lowest),
                  -static_cast<long long>(semitones));
    return why;
  }
  for (Json& event : events) {
    if (!event.is_object()) continue;
    const auto it = event.find("note");
    // value() cannot throw here: the first loop has returned already if a note was not an integer
    // from 0 to 127.
    if (it != event.end()) *it = integer_in(*it, 0, 127).value() + semitones;
  }
  char text[32];
  std::snprintf(text, sizeof text, ": transposed %+d", semitones);
  track.name += text;
  return {};
}

std::string scale_velocities(Track& track, std::string_view pointer, int percent) {
  if (percent < 0) {
    char why[64];
    std::snprintf(why, sizeof why, "velocities cannot be scaled by %d %%", percent);
    return why;
  }
  Json& events = *track.events;
  // Checks that each note event has a usable velocity. The second loop relies on it: its
  // operator[] then finds the member instead of inserting one, and value() has a value.
  for (size_t i = 0; i < events.size(); ++i) {
    if (member(events[i], "note") == nullptr) continue;
    const Json* velocity = member(events[i], "velocity");
    if (velocity == nullptr || !integer_in(*velocity, 0, 127)) {
      return not_a_value(pointer, i, "velocity");
    }
  }
  for (Json& event : events) {
    if (!event.is_object() || !event.contains("note")) continue;
    Json& velocity = event["velocity"];
    const int64_t v = integer_in(velocity, 0, 127).value();
    if (v == 0) continue;  // a velocity 0 is no loudness to scale
    // Adding 50 before the division rounds halves up: 5 at 90 % gives (450 + 50) / 100 = 5, and 64
    // at 90 % gives 5810 / 100 = 58. The product is 64-bit, so no int percentage overflows it.
    const int64_t scaled = (v * percent + 50) / 100;
    // The lower bound keeps a sounding note from reaching velocity 0: 1 at 0 % computes to 0 and
    // is stored as 1. At the top, 127 at 200 % computes to 254 and is stored as 127.
    velocity = std::clamp<int64_t>(scaled, 1, 127);
  }
  char text[48];
  std::snprintf(text, sizeof text, ": velocities scaled to %d %%", percent);
  track.name += text;
  return {};
}

}  // namespace

std::optional<TrackEdit> track_edit_named(std::string_view action) {
  if (action == "transpose") return TrackEdit::kTranspose;
  if (action == "velocity") return TrackEdit::kVelocity;
  return std::nullopt;
}

std::string edit_track(nlohmann::ordered_json& document, std::string_view pointer, TrackEdit edit,
                       int amount, std::string& description) {
  // Cleared before the lookup, so that each refusal, an unknown pointer included, leaves no text
  // from an earlier call.
  description.clear();
  std::optional<Track> track = find_track(document, pointer);
  if (!track) return "\"" + printable(pointer) + "\" names no track";
  std::string refusal = edit == TrackEdit::kTranspose ? transpose(*track, pointer, amount)
                                                      : scale_velocities(*track, pointer, amount);
  if (refusal.empty()) description = std::move(track->name);
  return refusal;
}

}  // namespace vek
