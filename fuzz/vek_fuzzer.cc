// libFuzzer target: the first byte chooses the listing mode, the rest is the
// dump (for w, the JSON document). Every run must end with one of the
// program's own statuses, and in the MIDI export every file it keeps must be
// a whole Standard MIDI File.
#include <cstdint>
#include <cstring>

#include "driver.h"
#include "io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kOptions[] = {nullptr, "d", "a", "s", "q", "c", "m", "w"};
  if (size == 0) return 0;
  const char* option = kOptions[data[0] % (sizeof kOptions / sizeof kOptions[0])];
  vek::MemorySource in(data + 1, size - 1);
  vek::NullSink sink;
  vek::MemoryFileStore files;
  int status;
  {
    vek::RunState rs(sink, sink);
    rs.files = &files;
    status = vek::run_listing_status(rs, in, "f.syx", option);
  }
  if (!(status == 0 || status == -1 || (status >= 1 && status <= 11))) __builtin_trap();
  for (const auto& file : files.files) {
    const std::string& b = file.second;
    if (b.size() < 14 || std::memcmp(b.data(), "MThd", 4) != 0) __builtin_trap();
  }
  return 0;
}
