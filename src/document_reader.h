// The JSON document of a dump, read as it streams in: every value checked
// where it stands (its place named by a JSON Pointer when it cannot be
// taken), and the dump built from it on the way, without a tree of the
// document.
#pragma once

#include <string>
#include <vector>

#include "dump_encoder.h"
#include "io.h"

namespace vek::document {

/// What a document gives the writer of its dump.
struct Reading {
  enum class Outcome {
    kTaken,       ///< the dump is in `parts`, within the size limit
    kReadFailed,  ///< the input could not be read
    kNotJson,     ///< `message`: where and why the text is no JSON
    kFindings,    ///< the document carries check findings (in `findings`)
    kRefused,     ///< `message`: the place and what it should hold
  };
  Outcome outcome = Outcome::kRefused;
  /// The text after "ERROR : ", without the line end.
  std::string message;
  std::vector<std::string> findings;
  /// The document's sentences on how its dump differed from device form.
  std::vector<std::string> normalised;
  /// One line for each place where F8 bytes were put before a pattern header.
  std::vector<std::string> header_room;
  encode::DumpParts parts;
};

/// Reads the whole document from `in`.
void read_document(Source& in, Reading& reading);

}  // namespace vek::document
