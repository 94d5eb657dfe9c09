// libFuzzer target: option j on a fuzzed dump, its document fed back to
// option w. When the dump is in device form (j ended normally and its
// document has neither "normalised" nor "findings"), w must write the dump
// byte for byte; without those members w may only refuse a dump that holds
// no block or whose blocks cannot take their places, which j writes as read.
// Otherwise w writes device form or refuses: a dump with findings with the
// findings' message; what it writes must then be in device form itself.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_run.h"

namespace {

// The refusals of a dump that is not in device form without a sentence in
// "normalised": one that holds no block, and one whose blocks cannot take
// their places (more than 8 song headers, a setup block or sequence blocks
// where they cannot stand, a 512-byte song header in a song data dump).
bool cannot_take_places(const std::string& err) {
  static const char* const kRefusals[] = {
      "the document holds no block: nothing to write",
      "a full dump holds at most 8 song headers",
      "the setup block of a full dump follows 8 song headers",
      "(the sequence blocks of a full dump follow the setup block)",
      "a song data dump holds no setup block",
      "the 332-byte song headers of a song data dump hold nothing after the map",
  };
  for (const char* r : kRefusals) {
    if (err.find(r) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const vekfuzz::Run j = vekfuzz::run(data, size, "f.syx", "j");
  if (j.status != 0) return 0;  // vek_fuzzer checks that the document is then not whole
  const vekfuzz::Run w = vekfuzz::run(j.out, "f.json", "w");
  const std::string_view dump(reinterpret_cast<const char*>(data), size);
  if (!vekfuzz::normalised_or_findings(j.out)) {
    if (w.status == 0) {
      if (w.out != dump) __builtin_trap();
    } else if (w.status != -1 || !cannot_take_places(w.err)) {
      __builtin_trap();
    }
    return 0;
  }
  if (j.out.find("\n  \"findings\": ") != std::string::npos) {
    if (w.status != -1 || w.err.find("had check findings") == std::string::npos) __builtin_trap();
    return 0;
  }
  if (w.status != 0) {
    if (w.status != -1 || !w.out.empty()) __builtin_trap();
    return 0;
  }
  vekfuzz::check_device_form(w.out);
  return 0;
}
