// The example dump shipped in examples/: a full dump with song headers, the
// setup block, two patterns (one with all four tracks) and song tracks of two
// songs, among them a rhythm track and a track that turns to drums.
#pragma once

#include "fixture.h"

namespace vekfix {

Bytes example_dump();

}  // namespace vekfix
