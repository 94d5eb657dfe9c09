// libFuzzer target: the first byte chooses the listing mode, the rest is the
// dump. Every run must end with one of the program's own statuses.
#include <cstdint>
#include <cstdio>

#include "driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kOptions[] = {nullptr, "d", "a", "s", "q"};
  static std::FILE* sink = std::fopen("/dev/null", "w");
  if (size == 0) return 0;
  const char* option = kOptions[data[0] % 5];
  // fmemopen needs a buffer even for an empty dump.
  uint8_t empty = 0;
  std::FILE* in = fmemopen(size > 1 ? const_cast<uint8_t*>(data + 1) : &empty, size - 1, "rb");
  if (in == nullptr) return 0;
  int status;
  {
    vek::RunState rs(sink, sink);
    status = vek::run_listing_status(rs, in, "f.syx", option);
  }
  std::fclose(in);
  if (!(status == 0 || status == -1 || (status >= 1 && status <= 11))) __builtin_trap();
  return 0;
}
