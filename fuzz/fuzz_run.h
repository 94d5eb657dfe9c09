// One run of the program on bytes in memory, for the fuzz targets of the
// JSON document: both streams kept, neither a terminal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "driver.h"
#include "io.h"

namespace vekfuzz {

struct Run {
  int status;
  std::string out;
  std::string err;
};

inline Run run(const uint8_t* data, size_t size, const char* name, const char* option) {
  vek::MemorySource in(data, size);
  vek::StringSink out;
  vek::StringSink err;
  int status;
  {
    vek::RunState rs(out, err);
    status = vek::run_listing_status(rs, in, name, option);
  }
  return {status, std::move(out.text), std::move(err.text)};
}

inline Run run(std::string_view bytes, const char* name, const char* option) {
  return run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), name, option);
}

/// Whether a document of option j says that its dump is not in device form
/// or has check findings (the two members stand at the top level only).
inline bool normalised_or_findings(std::string_view doc) {
  return doc.find("\n  \"normalised\": ") != std::string_view::npos ||
         doc.find("\n  \"findings\": ") != std::string_view::npos;
}

/// A dump that w wrote is in device form: j reads it to its end and finds
/// nothing to normalise and no fault, and w of that document writes the same
/// bytes again. Traps otherwise.
inline void check_device_form(const std::string& dump) {
  const Run j = run(dump, "w.syx", "j");
  if (j.status != 0 || normalised_or_findings(j.out)) __builtin_trap();
  const Run w = run(j.out, "w.json", "w");
  if (w.status != 0 || w.out != dump) __builtin_trap();
}

}  // namespace vekfuzz
