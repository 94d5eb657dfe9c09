// Bulk dump reader: message and block framing, the running byte position, the
// hex dump view and the line prefix that every listing shares.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "run_state.h"

namespace vek {

/// Formats the block number part of the line prefix into rs.prefix_cache.
void format_block_prefix(RunState& rs);

/// Room that put_numbered_prefix needs at its pointer.
constexpr size_t kPrefixRoom = sizeof(RunState::PrefixCache::text) + 8;

/// Writes "\n%03d,%04X : " with the block number and the low 16 bits of the
/// position plus offset at p (kPrefixRoom bytes of room); returns the end.
[[gnu::always_inline]] inline char* put_numbered_prefix(RunState& rs, char* p, int16_t offset) {
  const RunState::PrefixCache& cache = rs.prefix_cache;
  if (cache.block_no != rs.block_no) format_block_prefix(rs);
  const int32_t pos = add_pos(rs.stream_pos, offset);
  std::memcpy(p, cache.text, sizeof cache.text);  // the whole array; the length counts
  p += cache.length;
  std::memcpy(p, kHexPairs.text + 2 * ((pos >> 8) & 0xFF), 2);
  std::memcpy(p + 2, kHexPairs.text + 2 * (pos & 0xFF), 2);
  std::memcpy(p + 4, " : ", 3);
  return p + 7;
}

/// Opens a listing line: the numbered prefix in the dump and all-information
/// listings, a bare newline while output is on elsewhere. Inline: nearly every
/// line of a listing starts here.
inline void line_prefix(RunState& rs, int16_t offset) {
  if (rs.list_mode == LIST_DUMP || rs.list_mode == LIST_ALL) {
    rs.out.commit(put_numbered_prefix(rs, rs.out.reserve(kPrefixRoom), offset));
  } else if (rs.out_on == 1) {
    rs.out.put('\n');
  }
}

/// Writes the text unchanged (not as a format) while output is on.
inline void print_if_on(RunState& rs, const char* text) {
  if (rs.out_on == 1) rs.out.puts(text);
}

/// Reads and checks the first message header; ends the run if it is bad.
void read_first_header(RunState& rs, Source& in);
/// Tests the message header in blk_buf[0..3]; ends the run unless it passes.
int16_t check_message_header(RunState& rs, int16_t count);
/// Reads the next block: 0 when it was read whole, -1/-2/-3 when the input
/// gave out at the block header, the payload or the checksum.
int16_t read_block(RunState& rs, Source& in);
/// Takes up the F7 that ended the previous message and the next message
/// header; returns how many of the 5 remaining block header bytes were read.
int join_next_message(RunState& rs, Source& in);
/// Moves the pattern track positions on by one block header.
void shift_track_starts(RunState& rs);
/// The payload lines of the hex dump.
void dump_payload(RunState& rs);

/// What the dump check finds in one block read whole.
struct BlockVerdict {
  uint8_t expected_checksum;  ///< the byte that makes the block sum 0 modulo 128
  bool checksum_ok;
  bool count_ok;
  uint8_t count_high, count_low;  ///< the count bytes of the payload's size
  int high_bytes;                 ///< payload and checksum bytes of 80 and above
};
/// The three tests of the dump check on a block: `header` holds its 12
/// block header bytes, `payload` the `size` bytes after them. `add_up` is
/// the way of summing that the run's tests chose (null: the build's own).
BlockVerdict verify_block(const uint8_t* header, const uint8_t* payload, int size, uint8_t checksum,
                          bool (*add_up)(const uint8_t* p, int n, unsigned& sum) = nullptr);

/// The dump check of one block read whole: checksum, byte count and data
/// bytes, one line on the listing for each test it fails. `header` holds the
/// 12 block header bytes and `payload` the rs.block_size bytes after them,
/// in the block buffer or where the source holds them.
void check_block(RunState& rs, const uint8_t* header, const uint8_t* payload, uint8_t checksum);
/// The dump check's closing line: blocks read and the failures of each test.
void print_check_summary(RunState& rs);
/// True when the dump check has read at least one block and none has failed
/// any of its tests.
bool check_passed(const RunState& rs);

/// Reads up to n bytes into dst; bytes that were not obtained stay untouched.
/// A failed read (as opposed to the end of the input) ends the run.
size_t read_bytes(RunState& rs, Source& in, uint8_t* dst, size_t n);

}  // namespace vek
