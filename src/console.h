// The program's real streams and files: with os.*, the one place that knows
// the operating system.
#pragma once

namespace vek {

class StoreObserver;

/// Runs the program on the process's standard input, output and error, its
/// MIDI files written into directories, and removed half written when a
/// signal ends the process. `watch`, when given, is told of every step of
/// each file as well (a test stops the process halfway through a file).
int run_console(int argc, const char* const* argv, StoreObserver* watch = nullptr);

}  // namespace vek
