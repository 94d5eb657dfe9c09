// The example dump shipped in examples/: a full dump with song headers, the
// setup block, two patterns and song tracks of two songs.
#pragma once

#include "fixture.h"

namespace vekfix {

Bytes example_dump();

}  // namespace vekfix
