// Cutting the unpacked data bytes of a sequence block into events. An event
// that the end of a block cuts off is completed from the start of the next
// sequence block; a pattern header never crosses a block boundary.
#include <cstring>

#include "midi.h"
#include "sequence.h"

namespace vek {

namespace {

struct LengthTable {
  uint8_t length[256];
  constexpr LengthTable() : length() {
    for (int s = 0x80; s <= 0x9F; ++s) length[s] = 1;  // short delta
    for (int s = 0xA0; s <= 0xBF; ++s) length[s] = 2;  // long delta
    for (int s = 0xC0; s <= 0xCF; ++s) length[s] = 3;  // short note
    for (int s = 0xD0; s <= 0xDF; ++s) length[s] = 4;  // long note
    for (int s = 0xE0; s <= 0xEF; ++s) length[s] = 1;  // channel
    length[0xF0] = 2;
    length[0xF1] = 1;
    length[0xF2] = 1;
    length[0xF3] = kPatternHeaderLength;
    length[0xF5] = 2;
    length[0xF8] = 1;
    length[0xF9] = 2;
    length[0xFA] = 3;
    length[0xFB] = 3;
    length[0xFC] = 2;
    length[0xFD] = 3;
    length[0xFE] = 2;
  }
};

constexpr LengthTable kLengths{};

// The MIDI export takes the events in place of the listing.
void hand_on(RunState& rs, int16_t length) {
  if (rs.midi != nullptr) {
    midi_event(rs);
  } else {
    render_event(rs, length);
  }
}

void advance_data(RunState& rs, int data_bytes) {
  rs.stream_pos = add_pos(rs.stream_pos, 2 * data_bytes);  // two raw bytes per data byte
}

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
  uint8_t data[kMaxDataBytes + 4] = {};
  unpack_payload(rs, data);
  const int half = rs.block_size / 2;
  int i = 0;

  // One place renders every event, the one cut off at the end of the last
  // block too, so that the renderer can be inlined into this loop.
  while (i < half) {
    int length;
    int taken;  // data bytes of this block that the event takes
    if (rs.cont_state != 0) {
      length = rs.cont_state;
      taken = length - rs.cont_count;
      for (int k = 0; k < taken; ++k) rs.evt_buf[rs.cont_count + k] = data[k];
      rs.cont_state = 0;
    } else {
      const uint8_t status = data[i];
      length = event_length(status);
      taken = length;
      if (length == 0) {
        error_line(rs, "\nNOTE ERROR ( %02X )\n", status);
        error_line(rs, "BLOCK COUNT = %d\n", rs.block_no);
        error_line(rs, "TOTAL COUNT = %04X\n", static_cast<unsigned>(rs.stream_pos) & 0xFFFF);
        fatal(rs, -1, "BLOCK CONTINUE ( flg = %d , count = %d )\n", rs.cont_state, rs.cont_count);
      }
      if (length == kPatternHeaderLength) {
        if (i + kPatternHeaderLength - 1 >= half) {
          error_line(rs, "\nPATTERN ERROR ( %02X )\n", status);
          error_line(rs, "BLOCK COUNT = %d\n", rs.block_no);
          fatal(rs, -1, "TOTAL COUNT = %04X\n", static_cast<unsigned>(rs.stream_pos) & 0xFFFF);
        }
        for (int k = 0; k < kPatternHeaderLength; ++k) rs.evt_buf[k] = data[i + k];
      } else {
        // Four bytes at once: the array has room behind its end, and nothing
        // reads evt_buf past the event's own bytes.
        std::memcpy(rs.evt_buf, data + i, 4);
        const int present = half - i < length ? half - i : length;
        if (present < length) {
          rs.cont_state = static_cast<int16_t>(length);
          rs.cont_count = static_cast<int16_t>(present);
          advance_data(rs, present);
          return;
        }
      }
    }
    hand_on(rs, static_cast<int16_t>(length));
    i += taken;
    advance_data(rs, taken);
  }
}

}  // namespace vek
