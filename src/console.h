// The program's real streams: the one place that knows the operating system.
#pragma once

namespace vek {

/// Runs the program on the process's standard input, output and error.
int run_console(int argc, const char* const* argv);

}  // namespace vek
