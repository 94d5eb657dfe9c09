// libFuzzer target: option w on any bytes as its JSON document, seeded with
// documents of option j and a dictionary of the document's keys and values
// (fuzz/json.dict). vek_fuzzer reaches w too, but there the document is one
// mode among nine and its seeds are dumps; here every input is a document.
// A run must end with status 0 or -1; a dump written is at most 64 MB,
// whatever the document asks; and a dump written is in device form, so that
// j and w give it back byte for byte (checked for dumps of up to 1 MB, which
// keeps each run short; larger ones are mostly F8 bytes and deltas).
// The document's own streaming reader takes as JSON exactly what a general
// JSON library takes, read in pieces of 1 to 7 bytes so that every token is
// cut somewhere. Where that library gives no verdict of JSON the check is
// skipped: text with a NUL byte, which it takes for the end of the text where
// a token may begin (and the document's reader, as JSON does, for a character
// out of place), and a number beyond a double's range, where it stops.
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string_view>

#include "dump_encoder.h"
#include "fuzz_run.h"
#include "io.h"
#include "json_reader.h"

namespace {

struct Ignore {
  void null() {}
  void boolean(bool) {}
  void number_integer(int64_t) {}
  void number_unsigned(uint64_t) {}
  void number_float(std::string_view) {}
  void string(std::string_view) {}
  void key(std::string_view) {}
  void start_object() {}
  void end_object() {}
  void start_array() {}
  void end_array() {}
};

// The library's verdict: 1 JSON, 0 not, -1 none.
struct Verdict : nlohmann::json_sax<nlohmann::json> {
  int of(const uint8_t* data, size_t size) {
    if (std::memchr(data, 0, size) != nullptr) return -1;
    if (nlohmann::json::sax_parse(data, data + size, this)) return 1;
    return overflow ? -1 : 0;
  }
  bool overflow = false;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    overflow = e.id == 406;  // out_of_range.406: a number overflows
    return false;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (const int json = Verdict().of(data, size); json >= 0) {
    vek::MemorySource in(data, size);
    Ignore ignore;
    vek::json::Parser<Ignore> parser(in, ignore, 1 + size % 7);
    if (parser.parse() != (json == 1)) __builtin_trap();
  }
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
