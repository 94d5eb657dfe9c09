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

void advance_data(RunState& rs, int data_bytes) {
  rs.stream_pos = add_pos(rs.stream_pos, 2 * data_bytes);  // two raw bytes per data byte
}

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
// A listing copies the bytes to evt_buf only for the events that need them there.
template <int16_t Mode>
struct ToListing {
  static void event(RunState& rs, int16_t length, const uint8_t* e) {
    render_listed_event<Mode>(rs, length, e);
  }
};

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
    const int length = kLengths.length[status];
    // Events of one to four bytes that the block holds whole go straight on.
    if (static_cast<unsigned>(length - 1) > 3 || i + length > half) [[unlikely]] {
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
      return frame_block<ToListing<LIST_ALL>>(rs);
    case LIST_SC:
      return frame_block<ToListing<LIST_SC>>(rs);
    case LIST_QYT:
      return frame_block<ToListing<LIST_QYT>>(rs);
    case LIST_NONE:
      return frame_block<ToListing<LIST_NONE>>(rs);
    default:  // the dump and the check frame no events; only tests get here
      return frame_block<ToAnyListing>(rs);
  }
}

}  // namespace vek
