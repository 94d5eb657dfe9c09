// Cutting the unpacked data bytes of a sequence block into events. An event
// that the end of a block cuts off is completed from the start of the next
// sequence block; a pattern header never crosses a block boundary.
#include "sequence_framing.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
  int k = 0;
#if defined(__SSE2__)
  // Sixteen data bytes from 32 raw ones at a time, by the rule of
  // nibble_value: seven off every byte above 39 (an unsigned compare, made
  // signed by flipping the top bits), the low four bits kept, then each
  // pair joined in its 16-bit lane and the lanes packed to bytes.
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i digits_end = _mm_set1_epi8(static_cast<char>(0x39 ^ 0x80));
  const __m128i seven = _mm_set1_epi8(7);
  const __m128i low4 = _mm_set1_epi8(0x0F);
  const __m128i low8 = _mm_set1_epi16(0x00FF);
  auto nibbles = [&](__m128i raw) {
    const __m128i letter = _mm_cmpgt_epi8(_mm_xor_si128(raw, flip), digits_end);
    return _mm_and_si128(_mm_sub_epi8(raw, _mm_and_si128(letter, seven)), low4);
  };
  auto pairs = [&](__m128i n) {  // first nibble in the low byte of each lane
    return _mm_and_si128(_mm_or_si128(_mm_slli_epi16(n, 4), _mm_srli_epi16(n, 8)), low8);
  };
  for (; k + 16 <= half; k += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rs.blk_buf + 2 * k));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rs.blk_buf + 2 * k + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(data + k),
                     _mm_packus_epi16(pairs(nibbles(a)), pairs(nibbles(b))));
  }
#endif
  for (; k < half; ++k) data[k] = decode_nibble_pair(rs.blk_buf[2 * k], rs.blk_buf[2 * k + 1]);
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
