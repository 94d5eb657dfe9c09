// libFuzzer target: the first byte chooses the listing mode (and, by its top
// bit, whether both streams are terminals), the rest is the dump (for w, the
// JSON document). Every run must end with one of the program's own statuses,
// in the MIDI export every file it keeps must be a whole Standard MIDI File, a
// terminal must get nothing but printable ASCII, line ends, tabs and carriage
// returns, and the JSON document must be whole exactly when the run ends
// normally.
#include <cstdint>
#include <cstring>

#include "driver.h"
#include "io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kOptions[] = {nullptr, "d", "a", "s", "q", "c", "m", "j", "w"};
  if (size == 0) return 0;
  const char* option = kOptions[data[0] % (sizeof kOptions / sizeof kOptions[0])];
  const bool terminal = (data[0] & 0x80) != 0;
  vek::MemorySource in(data + 1, size - 1);
  vek::NullSink null_sink;
  vek::StringSink screen;
  vek::StringSink document;
  const bool json = option != nullptr && option[0] == 'j';
  vek::Sink& sink = terminal ? static_cast<vek::Sink&>(screen) : null_sink;
  vek::MemoryFileStore files;
  int status;
  {
    vek::RunState rs(json ? static_cast<vek::Sink&>(document) : sink, sink);
    rs.files = &files;
    rs.out.set_terminal(terminal);
    rs.err.set_terminal(terminal);
    status = vek::run_listing_status(rs, in, "f.syx", option);
  }
  if (!(status == 0 || status == -1 || (status >= 1 && status <= 11))) __builtin_trap();
  for (const std::string* text : {&screen.text, &document.text}) {
    if (!terminal) break;
    for (const char c : *text) {
      const auto b = static_cast<unsigned char>(c);
      if ((b < 0x20 || b > 0x7E) && c != '\n' && c != '\t' && c != '\r') __builtin_trap();
    }
  }
  if (json && (status == 0) != document.text.ends_with("\n}\n")) __builtin_trap();
  for (const auto& file : files.files) {
    const std::string& b = file.second;
    if (b.size() < 14 || std::memcmp(b.data(), "MThd", 4) != 0) __builtin_trap();
  }
  return 0;
}
