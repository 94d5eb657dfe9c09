// The import of a Standard MIDI File (option i) as an edit of the dump's JSON
// document: the file's tracks replace the tracks of one song or pattern, its
// tempo, start voices, volumes, pans and time signatures go into that song's
// header or into the pattern, and what the device cannot hold is counted.
// Writing the edited document as a dump is the writer's part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vek::midi_import {

/// The song or pattern that a file goes into.
struct Target {
  enum class Kind : uint8_t { kSong, kPattern };
  Kind kind = Kind::kSong;
  int number = 1;      ///< song 1 to 16; a pattern's number byte
  int occurrence = 0;  ///< K of a "-patternNN-K" name, 2 or more; 0 for the first (no K)
};

/// The target that a file name says, as the MIDI export names its files
/// ("...-song03.mid", "...-pattern05.mid", "...-pattern05-2.mid", the
/// extension in any case); none for any other name.
std::optional<Target> target_from_name(std::string_view path);

/// One of the import's errors, the whole message as it goes to standard error.
struct ImportError {
  std::string message;
};

/// The message for a file name that names no target.
std::string no_target_message(std::string_view path);

/// What the device cannot take, one count for each part of the NOT IMPORTED line.
struct Counts {
  int events = 0;
  int notes_cut = 0;  ///< notes longer than the longest gate
  int drum_notes = 0;
  int programs = 0;
  int tempos_or_signatures = 0;
  bool any() const {
    return events != 0 || notes_cut != 0 || drum_notes != 0 || programs != 0 ||
           tempos_or_signatures != 0;
  }
};

/// An MTrk that went nowhere: its number in the file (from 1, the conductor
/// included) and its name as the file has it.
struct SkippedTrack {
  int number;
  std::string name;
};

struct Result {
  Counts counts;
  std::vector<SkippedTrack> skipped;
};

/// Edits the document (as j writes it) with the file's music for the target;
/// `path` is the file's name for the messages. Throws ImportError and then
/// leaves the document in an unspecified state.
Result import_file(nlohmann::ordered_json& document, const uint8_t* smf, size_t size,
                   std::string_view path, const Target& target);

/// The SKIPPED TRACK lines and, when anything was counted, the NOT IMPORTED
/// line. For a terminal, bytes of a track's name outside 20 to 7E show as "?";
/// elsewhere the name is as the file has it.
std::string report(const Result& result, bool terminal = false);

}  // namespace vek::midi_import

namespace vek {

struct RunState;
class Source;

/// vek DUMP i FILE.mid [OUT] (FILE.mid in rs.out_dir, OUT in rs.import_out):
/// j of the dump, the import's edit, then w's writer. Ends the run.
[[noreturn]] void run_midi_import(RunState& rs, Source& dump, const char* dump_name);

/// The same run once the target is known (the page's import, where the song
/// or pattern a file is dropped on is the target, whatever its name):
/// `midi_name` is the file's name in the messages, read_midi gives its bytes
/// (called after j, so that a file that cannot be read is told after j's
/// banner); the dump goes to out_path as w writes it (null: standard output).
[[noreturn]] void run_midi_import_into(RunState& rs, Source& dump, const char* dump_name,
                                       const midi_import::Target& target,
                                       std::string_view midi_name,
                                       const std::function<std::string(RunState&)>& read_midi,
                                       const char* out_path);

}  // namespace vek
