// The framing loop of a sequence block, a template over where the events go,
// shared by the framing (the MIDI export, the general renderer) and the
// listings, which make it with their event renderers inlined into it.
#pragma once

#include <cstdint>
#include <cstring>

#include "event_forms.h"
#include "sequence.h"

namespace vek {
namespace framing {

struct LengthTable {
  uint8_t length[256];
  constexpr LengthTable() : length() {
    // By index, not by form_of's pointer: with UndefinedBehaviorSanitizer,
    // GCC takes no pointer compared with null for a constant.
    for (int s = 0; s < 256; ++s) {
      const int f = events::kFormIndex.form[s];
      length[s] = f < 0 ? 0 : events::kForms[f].length;
    }
  }
};
static_assert(events::kPatternHeaderBytes == kPatternHeaderLength);

inline constexpr LengthTable kLengths{};

// The lengths of the events that go straight on when the block holds them
// whole; the rest (no event, a pattern header) reach past any block, so
// that one compare sends them to the slow path.
struct ReachTable {
  uint16_t reach[256];
  constexpr ReachTable() : reach() {
    const LengthTable lengths;
    for (int s = 0; s < 256; ++s) {
      const int n = lengths.length[s];
      reach[s] = static_cast<uint16_t>(n >= 1 && n <= 4 ? n : 2 * kBlockBufferSize);
    }
  }
};

inline constexpr ReachTable kReach{};

inline void advance_data(RunState& rs, int data_bytes) {
  rs.stream_pos = add_pos(rs.stream_pos, 2 * data_bytes);  // two raw bytes per data byte
}

// One place hands on every event, the one cut off at the end of the last
// block too, so that the renderer can be inlined into this loop; the loop is
// made once for each listing mode, which is chosen once a block.
template <typename To>
void frame_block(RunState& rs) {
  uint8_t data[kMaxDataBytes + 4] = {};
  unpack_payload(rs, data);
  const int half = rs.block_size / 2;
  int i = 0;

  if (rs.cont_state != 0) {  // the event that the end of the last block cut off
    const int length = rs.cont_state;
    const int taken = length - rs.cont_count;
    for (int k = 0; k < taken; ++k) rs.evt_buf[rs.cont_count + k] = data[k];
    rs.cont_state = 0;
    To::event(rs, static_cast<int16_t>(length), rs.evt_buf);
    i = taken;
    advance_data(rs, taken);
  }
  while (i < half) {
    const uint8_t status = data[i];
    // Events of one to four bytes that the block holds whole go straight on.
    int length = kReach.reach[status];
    if (i + length > half) [[unlikely]] {
      length = kLengths.length[status];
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
      } else {  // cut off by the end of the block
        std::memcpy(rs.evt_buf, data + i, 4);
        const int present = half - i;
        rs.cont_state = static_cast<int16_t>(length);
        rs.cont_count = static_cast<int16_t>(present);
        advance_data(rs, present);
        return;
      }
    }
    // Four bytes readable: the array has room behind its end, and nothing
    // reads evt_buf past the event's own bytes. One call, so that it is inlined.
    To::event(rs, static_cast<int16_t>(length), length <= 4 ? data + i : rs.evt_buf);
    i += length;
    advance_data(rs, length);
  }
}

}  // namespace framing
}  // namespace vek
