// Run driver: command line, listing mode, opening texts, the block loop and
// the end of a run.
#pragma once

#include "io.h"
#include "run_state.h"

namespace vek {

/// The streams of a whole run, and what the terminal test said of them.
struct Streams {
  Source& in;  ///< standard input
  Sink& out;   ///< the listing
  Sink& err;   ///< banners, progress, messages
  bool out_is_terminal = false;
  bool err_is_terminal = false;
  /// Where the MIDI export puts its files; null for a directory store of its own.
  FileStore* files = nullptr;
};

/// The whole program: arguments in, listing on `out`, messages on `err`;
/// returns the exit status after standard output has been flushed and checked.
int run_vek(int argc, const char* const* argv, const Streams& streams);

/// A run on an input that is already open (the option may be null): mode
/// choice, opening text, block loop. Ends by throwing RunEnd.
[[noreturn]] void run_listing(RunState& rs, Source& in, const char* name, const char* option);

/// The first message header, the start banner and the block loop.
[[noreturn]] void read_blocks(RunState& rs, Source& in);

/// run_listing with its end caught and the output checked; returns the status.
int run_listing_status(RunState& rs, Source& in, const char* name, const char* option);

class ParsedDocument;

/// The JSON document of one dump (option j) for a comparison, read from
/// `in`, which `name` names; a dump that cannot be read ends the run with
/// what the plain listing writes for it and its status.
ParsedDocument document_of_dump(RunState& rs, Source& in, const char* name);

/// Flushes both streams; a failed write to the listing turns a success into -1.
int finish_output(RunState& rs, int status);

/// The usage text on w: standard error after a bad command line, standard
/// output when asked for.
[[noreturn]] void show_usage(RunState& rs, Writer& w);
[[noreturn]] void normal_end(RunState& rs);

void print_banner(RunState& rs);
void print_sc_preamble(RunState& rs);
void print_qyt_preamble(RunState& rs);

}  // namespace vek
