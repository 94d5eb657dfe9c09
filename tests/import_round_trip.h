// The round trip of the MIDI import as the tests check it: a file of the
// export read back into the document it came from gives back its target's
// music, but for the losses that the import's rules list.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "midi_import.h"

namespace vekfix {

/// What of the target's music in `before` (the dump's document) is not in
/// `after` (the same document with the export's file of the target imported)
/// as the round trip promises: one line per track whose events differ,
/// empty when it holds. Compared per track, ignoring the order of events at
/// one tick: notes (time, velocity, key, gate as the export wrote them),
/// controls but 7, 10, 121 and 123, pitch bends, text events, program events
/// to voices 0 to 29 outside the start, a pattern's chords.
std::vector<std::string> round_trip_losses(const nlohmann::ordered_json& before,
                                           const nlohmann::ordered_json& after,
                                           const vek::midi_import::Target& target);

}  // namespace vekfix
