// The MIDI export (option m): the same reader and event framing as the
// listings, but each complete sequence event goes to a builder that keeps the
// songs and patterns in memory and writes one Standard MIDI File per song and
// per pattern when the run ends, normally or by an error.
#pragma once

#include <cstdint>
#include <string>

#include "io.h"
#include "run_state.h"

namespace vek {

/// "dumps/my.syx" gives "my"; standard input ("-") gives "stdin".
std::string midi_stem(const std::string& input_name);

/// Runs read_blocks (the first header, the start banner and the block loop)
/// with a builder in place; writes the files if the run ends by an error and
/// passes the end on.
[[noreturn]] void run_midi_export(RunState& rs, Source& in,
                                  void (*read_blocks)(RunState&, Source&));

/// One block of the run: song headers are kept, the setup block skipped,
/// sequence blocks framed into events for the builder.
void midi_block(RunState& rs);

/// One complete event from evt_buf (the framing calls it in place of the renderer).
void midi_event(RunState& rs);

/// At a normal end: writes the files and the count of events outside any
/// track; a file that cannot be written ends the run with status -1.
void finish_midi_export(RunState& rs);

}  // namespace vek
