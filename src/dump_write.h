// Option w: a dump in device form from its JSON document, written to a file
// whole or not at all, or to standard output.
#pragma once

#include "io.h"
#include "run_state.h"

namespace vek {

/// Reads the document and writes its dump to out_path (null or "-":
/// standard output, never a terminal) through rs.files, or a directory store
/// when there is none; then the document's sentences on normalisation, the
/// F8 bytes put before pattern headers and the normal end on standard
/// error. Ends by throwing RunEnd, as every run does.
[[noreturn]] void write_dump_from_document(RunState& rs, Source& document, const char* out_path);

}  // namespace vek
