// The functions the web page calls; see vek_web.cc.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
int vek_run(const uint8_t* dump, size_t size, const char* name, const char* option);
const char* vek_out_data();
size_t vek_out_size();
const char* vek_err_data();
size_t vek_err_size();
int vek_file_count();
const char* vek_file_name(int index);
const char* vek_file_data(int index);
size_t vek_file_size(int index);
void vek_release();

/// An edit of one track of a JSON document as `j` writes it (a run of its
/// own, replacing the last): `action` "transpose" moves every note of the
/// track by `amount` semitones, "velocity" scales every velocity by `amount`
/// percent; `pointer` is the track's JSON Pointer, "/sequence/3/tracks/2" or
/// "/sequence/7". Returns 0 with the edited document in the output (one line
/// of JSON and a newline, for vek_run with the option "w") and the line that
/// names the edit in the messages ("Pattern 03 BS: transposed +2"); or -1
/// with no output and the sentence that says why in the messages ("note 125
/// + 5 would be past 127"). The messages end without a newline.
int vek_edit(const char* document, size_t size, const char* pointer, const char* action,
             int amount);

/// A Standard MIDI File imported into one song or pattern of the dump, as
/// `vek DUMP i FILE.mid` does it (a run of its own, replacing the last), but
/// into `target` whatever the file's name: `target` names the song or pattern
/// as the MIDI export names its files ("...-song03.mid", "-pattern05.mid",
/// "-pattern05-2.mid"); `midi_name` is the file's name in the messages.
/// Returns the run's status, with the new dump in the output and the run's
/// messages (the SKIPPED TRACK lines and the NOT IMPORTED line among them) in
/// the messages, as standard output and standard error would hold them.
int vek_import(const uint8_t* dump, size_t dump_size, const char* dump_name, const uint8_t* midi,
               size_t midi_size, const char* midi_name, const char* target);
}
