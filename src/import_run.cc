// vek DUMP i FILE.mid [OUT]: the dump's document from j in this process, the
// import's edit of it, and the writer of option w for the rest, so that the
// imported dump is written exactly as w writes any document.
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "driver.h"
#include "io.h"
#include "midi_import.h"
#include "smf_read.h"

namespace vek {

// Option w's writer (src/dump_write.cc); it ends the run.
[[noreturn]] void write_dump_from_document(RunState& rs, Source& document, const char* out_path);

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The MIDI file's bytes, at most one more than the reader takes, so that a
// larger file is told as one and a device file (a pipe, /dev/zero) ends.
std::string read_midi_file(RunState& rs, const char* path) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path, "rb"));
  if (!f) fatal(rs, -1, "ERROR : Cannot open file %s\n", path);
  std::string bytes;
  char chunk[1 << 16];
  while (bytes.size() <= smf::kMaxFileSize) {
    const size_t got = std::fread(chunk, 1, sizeof chunk, f.get());
    bytes.append(chunk, got);
    if (got < sizeof chunk) break;
  }
  if (std::ferror(f.get())) fatal(rs, -1, "ERROR : Cannot read file %s\n", path);
  return bytes;
}

}  // namespace

void run_midi_import(RunState& rs, Source& dump, const char* dump_name) {
  if (rs.out_dir.empty()) show_usage(rs, rs.err);
  const std::string midi_path = rs.out_dir;
  const std::optional<midi_import::Target> target = midi_import::target_from_name(midi_path);
  if (!target) fatal(rs, -1, "%s", midi_import::no_target_message(midi_path).c_str());
  run_midi_import_into(
      rs, dump, dump_name, *target, midi_path,
      [&](RunState& run) { return read_midi_file(run, midi_path.c_str()); }, rs.import_out);
}

void run_midi_import_into(RunState& rs, Source& dump, const char* dump_name,
                          const midi_import::Target& target, std::string_view midi_name,
                          const std::function<std::string(RunState&)>& read_midi,
                          const char* out_path) {
  rs.input_name = dump_name;
  // j's start banner and progress stand on standard error as in any run;
  // its normal end does not, the run goes on.
  StringSink document, messages;
  int status;
  {
    RunState j(document, messages);
    j.progress = rs.progress;
    status = run_listing_status(j, dump, dump_name, "j");
  }
  std::string_view said = messages.text;
  if (status != 0) {
    rs.ending = true;
    rs.err.write(said.data(), said.size());
    throw RunEnd{status};
  }
  const size_t end = said.rfind("\n*** VEK NORMAL END ***\n");
  if (end != std::string_view::npos) said = said.substr(0, end);
  rs.err.write(said.data(), said.size());

  nlohmann::ordered_json doc;
  try {
    doc = nlohmann::ordered_json::parse(document.text);
  } catch (const nlohmann::json::exception& e) {
    fatal(rs, -1, "\nERROR : the document of %s is no JSON (%s)\n", dump_name, e.what());
  }
  const std::string bytes = read_midi(rs);
  midi_import::Result result;
  try {
    result = midi_import::import_file(doc, reinterpret_cast<const uint8_t*>(bytes.data()),
                                      bytes.size(), midi_name, target);
  } catch (const midi_import::ImportError& e) {
    fatal(rs, -1, "%s", e.message.c_str());
  }
  const std::string report = midi_import::report(result, rs.err.terminal());
  rs.err.write(report.data(), report.size());

  const std::string edited = doc.dump();
  MemorySource source(reinterpret_cast<const uint8_t*>(edited.data()), edited.size());
  write_dump_from_document(rs, source, out_path);
}

}  // namespace vek
