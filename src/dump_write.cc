#include "dump_write.h"

#include <cstring>
#include <string>
#include <vector>

#include "document_reader.h"
#include "dump_encoder.h"

namespace vek {

namespace {

// Text of the document as standard error shows it: on a terminal, a byte
// outside blank to "~" as "?", so that no control byte of the input reaches it.
std::string shown(const RunState& rs, std::string text) {
  rs.err.terminal_safe(text.data(), text.size());
  return text;
}

// Lines of the document's text, in one write: standard error takes each
// write at once.
void put_document_lines(RunState& rs, const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) {
    all += shown(rs, line);
    all += '\n';
  }
  if (!all.empty()) rs.err.write(all.data(), all.size());
}

[[noreturn]] void refuse(RunState& rs, const std::string& message) {
  rs.ending = true;
  const std::string line = "\nERROR : " + shown(rs, message) + "\n";
  rs.err.write(line.data(), line.size());
  throw RunEnd{-1};
}

}  // namespace

void write_dump_from_document(RunState& rs, Source& document, const char* out_path) {
  const bool to_output = out_path == nullptr || std::strcmp(out_path, "-") == 0;
  if (to_output && rs.out_is_terminal) {
    fatal(rs, -1, "\nERROR : Refusing to write a dump to a terminal\n");
  }

  document::Reading reading;
  document::read_document(document, reading);
  switch (reading.outcome) {
    case document::Reading::Outcome::kReadFailed:
      fatal(rs, -1, "ERROR : Cannot read file %s\n", rs.input_name.c_str());
    case document::Reading::Outcome::kFindings:
      rs.ending = true;
      put_document_lines(rs, reading.findings);
      fatal(rs, -1,
            "\nERROR : the dump had check findings; remove \"findings\" to write it anyway\n");
    case document::Reading::Outcome::kNotJson:
    case document::Reading::Outcome::kRefused:
      refuse(rs, reading.message);
    case document::Reading::Outcome::kTaken:
      break;
  }

  std::string dump;
  encode::assemble_dump(reading.parts, dump);
  if (to_output) {
    // The dump's bytes as they are: no line end translation.
    rs.out.binary();
    rs.out.write(dump.data(), dump.size());
    rs.out.flush();
  } else {
    DirectoryFileStore directory;
    FileStore& store = rs.files != nullptr ? *rs.files : directory;
    if (!store.store(out_path, dump.data(), dump.size())) {
      fatal(rs, -1, "\nERROR : Cannot write file %s\n", out_path);
    }
  }

  put_document_lines(rs, reading.normalised);
  put_document_lines(rs, reading.header_room);  // ours: places and numbers only
  rs.err.puts("\n*** VEK NORMAL END ***\n");
  rs.err.printf("TOTAL BLOCK COUNT = %llu\n",
                static_cast<unsigned long long>(encode::block_count(reading.parts)));
  throw RunEnd{0};
}

}  // namespace vek
