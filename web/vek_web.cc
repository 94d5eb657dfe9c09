// The page's way into the library: a dump and an option in; the listing, the
// messages, the status and the exported files out. Plain C functions, so that
// the page calls them through the module's exports without any binding layer,
// and the native build compiles and tests the same file.
#include "vek_web.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "doc_edit.h"
#include "driver.h"
#include "io.h"
#include "midi_import.h"
#include "run_state.h"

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

/// Gives back the memory of the last run (a long listing can be large).
void vek_release() {
  last_run = std::make_unique<Run>();
}

}  // extern "C"
