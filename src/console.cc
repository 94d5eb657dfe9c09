#include "console.h"

#include <unistd.h>

#include <cstdio>

#include "driver.h"
#include "io.h"

namespace vek {

int run_console(int argc, const char* const* argv) {
  FileSource in(stdin);
  FileSink out(stdout);
  FileSink err(stderr);
  Streams streams{in, out, err};
  streams.out_is_terminal = isatty(fileno(stdout)) != 0;
  streams.err_is_terminal = isatty(fileno(stderr)) != 0;
  return run_vek(argc, argv, streams);
}

}  // namespace vek
