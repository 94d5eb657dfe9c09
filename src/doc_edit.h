// Edits of one track of the dump's JSON document, the page's track actions:
// the document is edited and `w` writes the dump from it, so what the page
// does and what a script does with the same document give the same dump.
//
// A track is named by its JSON Pointer (RFC 6901): "/sequence/I/tracks/J"
// for a pattern's TRACK, "/sequence/I" for a song track. Each edit checks
// the whole track before it changes anything: a refused edit leaves the
// document as it was.
//
// An edit changes only the members "note" and "velocity" of note events.
// An event's "bytes" stay as they are: `w` puts the new value into the
// field's bits and keeps every other bit, and since both note forms hold
// the pitch and the velocity in seven bits of their own, an edited note
// keeps its form and its length. Chords, programs and every other event are
// not touched; neither are raw items, which are no tracks.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vek {

enum class TrackEdit {
  kTranspose,  ///< adds N semitones to every note
  kVelocity,   ///< scales every velocity by N percent
};

/// The edit of the page's action name, "transpose" or "velocity".
std::optional<TrackEdit> track_edit_named(std::string_view action);

/// Applies the edit with `amount` (semitones, or a percentage) to the track
/// at `pointer`. Returns an empty string and sets `description` to one line
/// for the page's status ("Pattern 03 BS: transposed +2", "Song 1 TRK 2:
/// velocities scaled to 90 %"); or returns the sentence that says why the
/// edit is refused, with the document unchanged and `description` empty.
///
/// Transpose is refused for RT, for a song track whose voice in the song
/// header is 30 (Drums), for a track holding a program event 30, and when a
/// note would leave 0 to 127, naming the highest note (the lowest for a
/// downward shift): "note 125 + 5 would be past 127", "note 2 - 5 would be
/// below 0". A song track has a header voice only when it is one of tracks
/// 1 to 8 and the document has a song header for its song (/songs/S-1):
/// without one nothing says that the track plays drums, so that alone
/// refuses nothing.
///
/// Scaling sets each velocity v to round(v x P / 100), halves up, then
/// within 1 to 127; a velocity 0 stays 0. A percentage below 0 is refused.
std::string edit_track(nlohmann::ordered_json& document, std::string_view pointer, TrackEdit edit,
                       int amount, std::string& description);

}  // namespace vek
