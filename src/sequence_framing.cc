// Cutting the unpacked data bytes of a sequence block into events. An event
// that the end of a block cuts off is completed from the start of the next
// sequence block; a pattern header never crosses a block boundary.
#include "sequence_framing.h"

#include <cstring>

#include "midi.h"
#include "sequence.h"

namespace vek {

namespace {

using framing::frame_block;
using framing::kLengths;

// Where the events go: each takes the event at e, which is evt_buf or
// where the block holds the event whole (four bytes readable there).
// The MIDI export takes the events in place of the listing.
struct ToMidi {
  static void event(RunState& rs, int16_t, const uint8_t* e) {
    if (e != rs.evt_buf) std::memcpy(rs.evt_buf, e, 4);
    midi_event(rs);
  }
};
struct ToAnyListing {
  static void event(RunState& rs, int16_t length, const uint8_t* e) {
    if (e != rs.evt_buf) std::memcpy(rs.evt_buf, e, 4);
    render_event(rs, length);
  }
};
}  // namespace

void unpack_payload(const RunState& rs, uint8_t* data) {
  const int half = rs.block_size / 2;
  for (int k = 0; k < half; ++k)
    data[k] = decode_nibble_pair(rs.blk_buf[2 * k], rs.blk_buf[2 * k + 1]);
}

int event_length(uint8_t status) {
  return kLengths.length[status];
}

void decode_sequence_block(RunState& rs) {
  if (rs.midi != nullptr) return frame_block<ToMidi>(rs);
  switch (rs.list_mode) {
    case LIST_ALL:
      return frame_listing_block<LIST_ALL>(rs);
    case LIST_SC:
      return frame_listing_block<LIST_SC>(rs);
    case LIST_QYT:
      return frame_listing_block<LIST_QYT>(rs);
    case LIST_NONE:
      return frame_listing_block<LIST_NONE>(rs);
    default:  // the dump and the check frame no events; only tests get here
      return frame_block<ToAnyListing>(rs);
  }
}

}  // namespace vek
