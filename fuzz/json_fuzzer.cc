// libFuzzer target: option w on any bytes as its JSON document, seeded with
// documents of option j and a dictionary of the document's keys and values
// (fuzz/json.dict). vek_fuzzer reaches w too, but there the document is one
// mode among nine and its seeds are dumps; here every input is a document.
// A run must end with status 0 or -1; a dump written is at most 64 MB,
// whatever the document asks; and a dump written is in device form, so that
// j and w give it back byte for byte (checked for dumps of up to 1 MB, which
// keeps each run short; larger ones are mostly F8 bytes and deltas).
#include <cstdint>

#include "dump_encoder.h"
#include "fuzz_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const vekfuzz::Run w = vekfuzz::run(data, size, "f.json", "w");
  if (w.status != 0 && w.status != -1) __builtin_trap();
  if (w.status != 0) {
    if (!w.out.empty()) __builtin_trap();  // nothing written when refused
    return 0;
  }
  if (w.out.empty() || w.out.size() > vek::encode::kMaxDumpBytes) __builtin_trap();
  if (w.out.size() <= (1u << 20)) vekfuzz::check_device_form(w.out);
  return 0;
}
