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

/// What `vek A v B` does, on two dumps in memory named as A and B would be
/// (a run of its own, replacing the last): v's lines in the output, status 0
/// when nothing differs, 1 when something does, and for a dump that cannot be
/// read what the plain listing writes for it in the messages, with its status.
int vek_compare(const uint8_t* a, size_t a_size, const char* a_name, const uint8_t* b,
                size_t b_size, const char* b_name);

/// The listing's own text for one value, without the blanks around it, for
/// the page's sentences: `kind` "note" ("E4"), "drum" ("BD1", "?(35)?"),
/// "chord_root" ("C#"), "chord_type" ("madd9"), "voice" ("Organ"), "pan"
/// ("L"), "song_track" (1 to 16: "TRK 1", "RHYTHM", "TRACK 9"), or "time", the time position of a
/// track time in ticks as the plain listing writes it ("002-3-00"). "" for a kind it does not know
/// or a value outside the range the listing names. The text stays until the next call; it does not
/// touch the last run.
const char* vek_name(const char* kind, int value);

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

/// How many voices the voice table names, numbered from 0: the voices the
/// page offers by name (vek_name("voice", n) gives each name).
int vek_voice_count();
}
