// The JSON document of a dump (option j): the same reader and event framing
// as the listings, but each block goes into one JSON document on standard
// output, written as the dump is read: its song headers, setup block and
// sequence as data, and at the end how the dump differs from the device's
// own form and what the check finds in it.
#pragma once

#include "io.h"
#include "run_state.h"

namespace vek {

/// Runs read_blocks (the first header, the start banner and the block loop)
/// with a document in place, and passes the end on.
[[noreturn]] void run_json_document(RunState& rs, Source& in,
                                    void (*read_blocks)(RunState&, Source&));

/// One block read whole, in place of the listing's decoders.
void json_block(RunState& rs);

/// At a normal end: the rest of the document.
void finish_json_document(RunState& rs);

}  // namespace vek
