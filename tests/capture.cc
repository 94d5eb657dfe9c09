/*
 * Runs the listing on bytes in memory and gathers both output streams as strings, which come back
 * with the exit status and the stream position. Each run gets a Capture of its own, so no state
 * passes from one to the next. The rest supplies the texts that tests expect around a listing and
 * makes invisible characters readable in failures.
 */
#include "capture.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "driver.h"

namespace vekfix {

namespace {

// With VEK_SCHEMA_DOCS naming a folder, every whole document that option j
// writes in the tests is kept there, for CI to validate against the schema.
// The name is a hash of the text, so that the test processes that ctest runs
// side by side never write the same file with different contents.
void keep_document(const std::string& doc) {
  const char* dir = std::getenv("VEK_SCHEMA_DOCS");
  if (dir == nullptr || *dir == 0) return;
  // A 64-bit FNV-1a hash. The cast to uint8_t matters where char is signed: a byte from 80 up
  // would otherwise flip the high bits as well.
  uint64_t h = 14695981039346656037u;
  for (const char c : doc) h = (h ^ static_cast<uint8_t>(c)) * 1099511628211u;
  char name[40];
  std::snprintf(name, sizeof name, "/%016llx.json", static_cast<unsigned long long>(h));
  std::FILE* f = std::fopen((std::string(dir) + name).c_str(), "wb");
  // A folder that cannot be written to is passed over, so the test itself does not fail for it.
  if (f == nullptr) return;
  std::fwrite(doc.data(), 1, doc.size(), f);
  std::fclose(f);
}

}  // namespace

// rs_ is declared after the two sinks, so it is built last and destroyed first, while both still
// exist.
Capture::Capture() : rs_(new vek::RunState(out_, err_)) {}

Capture::~Capture() = default;

std::string Capture::out() {
  // Output may still sit in the writer's buffer, so it is flushed before the text is read. The
  // text is not cleared: a second call returns the earlier output too.
  rs_->out.flush();
  return out_.text;
}

std::string Capture::err() {
  rs_->err.flush();
  return err_.text;
}

RunResult run_bytes(const Bytes& input, const char* option, const char* name) {
  Capture cap;
  vek::MemorySource in(input.data(), input.size());
  int status = vek::run_listing_status(cap.rs(), in, name, option);
  RunResult r{cap.out(), cap.err(), status, cap.rs().stream_pos};
  // Only a run that ended with status 0 is kept, since a failed one may leave half a document. The
  // null test must come before the string_view, which cannot be made from a null pointer.
  if (status == 0 && option != nullptr && std::string_view(option) == "j") keep_document(r.out);
  return r;
}

RunResult run_midi(const Bytes& input, vek::FileStore& files, const char* dir, const char* name) {
  Capture cap;
  cap.rs().files = &files;
  cap.rs().out_dir = dir;
  vek::MemorySource in(input.data(), input.size());
  int status = vek::run_listing_status(cap.rs(), in, name, "m");
  return {cap.out(), cap.err(), status, cap.rs().stream_pos};
}

const char* const kBanner =
    "**********************************************************\n"
    "*                   QY10 DUMP LIST\n"
    "*\n"
    "*         INPUT FILE NAME : t.syx\n"
    "*\n"
    "*                                   VERSION : 0.3a\n"
    "*                                   DATE    : 92/08/10\n"
    "**********************************************************\n";

const char* const kScPreamble =
    "%MIDIFILE ARRANGE FORM\n"
    ";*====================================*\n"
    ";   <MThd>  Header & General Info.\n"
    ";     All Tracks : 8 (Trk)\n"
    ";     Date-Time  : 92/06/18 00:00:00\n"
    ";*====================================*\n"
    "@MThd\n"
    "@FORMAT 1\n"
    "@TIMEBASE 48\n"
    "@END\n"
    "\n"
    ";*====================================*\n"
    ";   <MTrk>  Header Info.\n"
    ";     Track No.    : 1\n"
    ";     Block Length : 64 (byte)\n"
    ";*====================================*\n"
    "@MTrk 1\n"
    "001|1|000 @BEAT 4/4\n"
    "001|1|000 @TEMPO 120\n"
    "001|1|000 @KEY C Major\n"
    "001|1|000 @SEQ_NAME t.syx \n"
    "@END\n";

const char* const kQytPreamble =
    "%QY10\n"
    ";*====================================*\n"
    ";   <QY10hd>  Header & General Info.\n"
    ";     All Tracks : 8 (Trk)\n"
    ";     Date-Time  : 92/08/10 00:00:00\n"
    ";*====================================*\n"
    "@QY10hd\n"
    "@TIMEBASE 24\n"
    "@END\n"
    "\n";

const std::string kStart = "\n*** VEK START ***\n";

// Gives "\rinput = 1\rinput = 2" for 1 to 2 and nothing when from exceeds to. No newline ends it;
// normal_end brings its own.
std::string progress(int from, int to) {
  std::string s;
  for (int b = from; b <= to; ++b) s += "\rinput = " + std::to_string(b);
  return s;
}

std::string normal_end(int blocks) {
  return "\n*** VEK NORMAL END ***\nTOTAL BLOCK COUNT = " + std::to_string(blocks) + "\n";
}

// Only the last blank before a newline or the end is marked, so two trailing blanks show as a
// blank and a dot. Newlines stay as they are.
std::string visible(const std::string& s) {
  std::string v;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\r') {
      v += "\\r";
    } else if (c == '\t') {
      v += "\\t";
    } else if (c == ' ' && (i + 1 == s.size() || s[i + 1] == '\n')) {
      v += "\xC2\xB7";  // a middle dot for a trailing blank
    } else {
      v += c;
    }
  }
  return v;
}

}  // namespace vekfix
