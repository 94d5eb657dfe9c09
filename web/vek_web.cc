// The page's way into the library: a dump and an option in; the listing, the
// messages, the status and the exported files out. Plain C functions, so that
// the page calls them through the module's exports without any binding layer,
// and the native build compiles and tests the same file.
#include "vek_web.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "doc_edit.h"
#include "driver.h"
#include "dump_compare.h"
#include "io.h"
#include "midi_import.h"
#include "midi_tables.h"
#include "run_state.h"
#include "sequence.h"
#include "song.h"

namespace {

struct Run {
  vek::StringSink out;
  vek::StringSink err;
  vek::MemoryFileStore files;
  int status = 0;
};

// Only the last run is kept: the page copies what it needs before the next.
std::unique_ptr<Run> last_run = std::make_unique<Run>();

const std::pair<std::string, std::string>* file_at(int index) {
  const auto& files = last_run->files.files;
  if (index < 0 || static_cast<size_t>(index) >= files.size()) return nullptr;
  return &files[static_cast<size_t>(index)];
}

// A document as `j` writes it nests eight deep; far deeper is no such
// document, and writing it back out would recurse that deep.
constexpr int kDocumentDepth = 32;

// vek_name's text: a listing cell without the blanks (and the pan cell's bar)
// around it.
std::string name_text;

const char* trimmed(const char* from, const char* to) {
  if (to == nullptr) to = from + std::strlen(from);
  while (from < to && *from == ' ') ++from;
  while (to > from && (to[-1] == ' ' || to[-1] == '|')) --to;
  name_text.assign(from, to);
  return name_text.c_str();
}

}  // namespace

extern "C" {

/// One whole run of the program on the dump, as `vek NAME OPTION` would do it
/// on a file of that name; an empty option is the plain listing. Returns the
/// status.
int vek_run(const uint8_t* dump, size_t size, const char* name, const char* option) {
  last_run = std::make_unique<Run>();
  vek::MemorySource in(dump, size);
  vek::RunState rs(last_run->out, last_run->err);
  rs.files = &last_run->files;  // the MIDI export's files stay in memory for the page
  last_run->status = vek::run_listing_status(rs, in, name, option[0] != '\0' ? option : nullptr);
  return last_run->status;
}

const char* vek_out_data() {
  return last_run->out.text.data();
}
size_t vek_out_size() {
  return last_run->out.text.size();
}
const char* vek_err_data() {
  return last_run->err.text.data();
}
size_t vek_err_size() {
  return last_run->err.text.size();
}

int vek_file_count() {
  return static_cast<int>(last_run->files.files.size());
}
/// The file's path as the run named it, NUL-terminated; null past the end.
const char* vek_file_name(int index) {
  const auto* file = file_at(index);
  return file != nullptr ? file->first.c_str() : nullptr;
}
const char* vek_file_data(int index) {
  const auto* file = file_at(index);
  return file != nullptr ? file->second.data() : nullptr;
}
size_t vek_file_size(int index) {
  const auto* file = file_at(index);
  return file != nullptr ? file->second.size() : 0;
}

int vek_edit(const char* document, size_t size, const char* pointer, const char* action,
             int amount) {
  last_run = std::make_unique<Run>();
  std::string& message = last_run->err.text;
  const auto refuse = [&](std::string why) {
    message = std::move(why);
    return last_run->status = -1;
  };
  const std::optional<vek::TrackEdit> edit = vek::track_edit_named(action);
  if (!edit) return refuse("the track edits are transpose and velocity");
  bool too_deep = false;
  const nlohmann::ordered_json::parser_callback_t depth =
      [&](int level, nlohmann::ordered_json::parse_event_t, nlohmann::ordered_json&) {
        if (level > kDocumentDepth) too_deep = true;
        return !too_deep;
      };
  nlohmann::ordered_json doc =
      nlohmann::ordered_json::parse(document, document + size, depth, false);
  // What lies too deep is dropped as it is read, the rest kept.
  if (too_deep) return refuse("the document nests deeper than a dump's document does");
  if (doc.is_discarded()) return refuse("the document is not JSON");
  std::string refusal = vek::edit_track(doc, pointer, *edit, amount, message);
  if (!refusal.empty()) return refuse(std::move(refusal));
  last_run->out.text = doc.dump(-1, ' ', true);
  last_run->out.text += '\n';
  return last_run->status = 0;
}

int vek_compare(const uint8_t* a, size_t a_size, const char* a_name, const uint8_t* b,
                size_t b_size, const char* b_name) {
  last_run = std::make_unique<Run>();
  vek::RunState rs(last_run->out, last_run->err);
  int status;
  try {
    vek::MemorySource a_in(a, a_size);
    const vek::ParsedDocument first = vek::document_of_dump(rs, a_in, a_name);
    vek::MemorySource b_in(b, b_size);
    const vek::ParsedDocument second = vek::document_of_dump(rs, b_in, b_name);
    status = vek::compare_parsed(first, second, rs.out) ? 1 : 0;
  } catch (const vek::RunEnd& end) {
    status = end.status;
  }
  return last_run->status = vek::finish_output(rs, status);
}

int vek_import(const uint8_t* dump, size_t dump_size, const char* dump_name, const uint8_t* midi,
               size_t midi_size, const char* midi_name, const char* target) {
  last_run = std::make_unique<Run>();
  vek::MemorySource in(dump, dump_size);
  vek::RunState rs(last_run->out, last_run->err);
  rs.files = &last_run->files;
  int status = 0;  // not kept: every run ends by throwing RunEnd
  try {
    const std::optional<vek::midi_import::Target> to = vek::midi_import::target_from_name(target);
    if (!to) vek::fatal(rs, -1, "%s", vek::midi_import::no_target_message(target).c_str());
    vek::run_midi_import_into(
        rs, in, dump_name, *to, midi_name,
        [&](vek::RunState&) {
          return midi_size != 0 ? std::string(reinterpret_cast<const char*>(midi), midi_size)
                                : std::string();
        },
        nullptr);
  } catch (const vek::RunEnd& end) {
    status = end.status;
  }
  return last_run->status = vek::finish_output(rs, status);
}

const char* vek_name(const char* kind, int value) {
  const std::string_view k = kind != nullptr ? kind : "";
  const auto in = [&](int low, int high) { return value >= low && value <= high; };
  char cell[2 * vek::kCellRoom] = {};
  if (k == "note" && in(0, 127)) return trimmed(cell, vek::put_note_name(cell, value));
  if (k == "drum" && in(0, 127)) return trimmed(cell, vek::put_drum_name(cell, value));
  if (k == "chord_root" && in(0, 11)) {
    return trimmed(vek::kChordRoots[value], vek::kChordRoots[value] + 4);
  }
  if (k == "chord_type" && in(0, 19)) {
    return trimmed(vek::kChordTypes[value], vek::kChordTypes[value] + 6);
  }
  if (k == "voice" && in(0, 255)) {
    char voice[11];
    vek::voice_name_cell(value, voice);
    return trimmed(voice, voice + 10);
  }
  if (k == "song_track" && in(1, 16)) {
    // The header's eight tracks by their labels, the others by number.
    if (value <= 8) return trimmed(vek::midi::kSongTrackLabels[value - 1], nullptr);
    std::snprintf(cell, sizeof cell, "TRACK %d", value);
    return trimmed(cell, cell + std::strlen(cell));
  }
  if ((k == "time" && value >= 0) || (k == "pan" && in(0, 255))) {
    // The listing's own writers, on a run state of their own that lasts.
    static vek::StringSink text;
    static vek::RunState rs(text, text);
    if (k == "time") {
      rs.ticks = value;
      return trimmed(cell, vek::put_time_position(rs, cell));
    }
    text.text.clear();
    vek::print_pan_cell(rs, value);
    rs.out.flush();
    return trimmed(text.text.data(), text.text.data() + text.text.size());
  }
  name_text.clear();
  return name_text.c_str();
}

int vek_voice_count() {
  return vek::kVoiceCount;
}

/// Gives back the memory of the last run (a long listing can be large).
void vek_release() {
  last_run = std::make_unique<Run>();
}

}  // extern "C"
