// Song and setup blocks: the voice name table and the small cells the song
// header, setup and pattern header listings share, the song header listing and
// its QYT form, the setup listing and the QYT SEQset section.
#pragma once

#include <cstdint>

#include "run_state.h"

namespace vek {

constexpr int kVoiceCount = 35;
/// Ten characters each, no terminator needed.
extern const char* const voice_names[kVoiceCount];

/// The ten name characters of a voice; numbers without a name show as
/// "?(n)?" padded to ten. Writes exactly ten characters and a terminator.
void voice_name_cell(int voice, char (&cell)[11]);

void print_voice_name(RunState& rs, int voice);
void print_voice_cell(RunState& rs, const char* label, int voice);
void print_pan_cell(RunState& rs, int pan);
void print_measure_beat(RunState& rs, int beat_byte);
/// The time signature a measure beat byte stands for; false for a byte that
/// the listing shows as M_ERR.
bool measure_beat(int beat_byte, int& numerator, int& denominator);
/// The measure beat byte that print_measure_beat shows as the time signature
/// numerator/denominator, or -1 when no byte shows it.
int measure_beat_byte(int numerator, int denominator);
void print_setup_field(RunState& rs, const char* label, int value);

void list_song_header(RunState& rs);
void write_qyt_song_header(RunState& rs);
void list_setup(RunState& rs);
void write_qyt_seqset(RunState& rs);

}  // namespace vek
