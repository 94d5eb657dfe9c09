// The large synthetic full dump of the benchmark, as a stream the tests can
// use too: patterns (four tracks each, drums on RT), then song tracks of song
// 1 with a mix of short and long notes, deltas, chords, programs and
// controls, and one track of song 2 to end it.
#pragma once

#include "fixture.h"

namespace vekfix {

/// The sequence stream of a benchmark dump with about `data_bytes` data
/// bytes; with `edited_notes`, the same but for that many notes spread evenly
/// over it, each with another velocity (the twin the comparison is timed on).
EventStream bench_stream(size_t data_bytes, size_t edited_notes = 0);

/// The number of data bytes that a dump of `megabytes` million bytes holds.
size_t bench_data_bytes(double megabytes);

}  // namespace vekfix
