#include "dump.h"

#include <cstring>

#include "payload_sum.h"

namespace vek {

namespace {

constexpr uint8_t kFixedText[8] = {0x4C, 0x4D, 0x20, 0x20, 0x30, 0x30, 0x31, 0x38};  // "LM  0018"

void put_hex_column(Writer& w, const uint8_t* bytes, int n) {
  w.commit(put_hex_cells(w.reserve(static_cast<size_t>(3 * n + 1)), bytes, n));
}

// A character column is a dump line's 16 bytes, or fewer from the start of
// the block buffer; either way 16 bytes can be read.
constexpr int kCharColumn = 16;

// Control bytes show as "."; everything else, 7F to FF too, goes out raw,
// unless the listing goes to a terminal, which gets "?" for 7F to FF.
// The column is made in a copy of all 16 bytes and then stored whole: changed
// in place in the output, which may alias anything, the loop would not
// become vector code. Out of line for the same reason: inlined into the loop
// over a block's lines, it is unrolled into sixteen compares and branches.
// Writes 16 bytes at p; keeps n of them.
template <bool kTerminal>
[[gnu::noinline]] char* put_chars(char* p, const uint8_t* bytes, int n) {
  uint8_t shown[kCharColumn];
  std::memcpy(shown, bytes, kCharColumn);
  for (uint8_t& c : shown) c = c < 0x20 ? '.' : c;
  if constexpr (kTerminal) Writer::make_terminal_safe(shown, kCharColumn);
  std::memcpy(p, shown, kCharColumn);
  return p + n;
}

char* put_chars(const Writer& w, char* p, const uint8_t* bytes, int n) {
  return w.terminal() ? put_chars<true>(p, bytes, n) : put_chars<false>(p, bytes, n);
}

void put_char_column(Writer& w, const uint8_t* bytes, int n) {
  w.commit(put_chars(w, w.reserve(kCharColumn), bytes, n));
}

}  // namespace

size_t read_bytes(RunState& rs, Source& in, uint8_t* dst, size_t n) {
  // Straight into place: a source writes only the bytes it hands out.
  if (n > sizeof rs.blk_buf) n = sizeof rs.blk_buf;
  size_t got = in.read(dst, n);
  // A short read is the end of the dump only if nothing went wrong.
  if (got < n && in.failed()) fatal(rs, -1, "ERROR : Cannot read file %s\n", rs.input_name.c_str());
  return got;
}

void format_block_prefix(RunState& rs) {
  RunState::PrefixCache& cache = rs.prefix_cache;
  int n;
  if (rs.block_no >= 0 && rs.block_no < 1000000) {  // every block of a dump under 500 MB
    cache.text[0] = '\n';
    char* end = Writer::put_number(cache.text + 1, rs.block_no, 3);
    *end++ = ',';
    n = static_cast<int>(end - cache.text);
  } else {
    n = std::snprintf(cache.text, sizeof cache.text, "\n%03d,", rs.block_no);
  }
  cache.length = static_cast<uint8_t>(n);
  cache.block_no = rs.block_no;
}

void shift_track_starts(RunState& rs) {
  for (int32_t& start : rs.track_start) start = add_pos(start, 13);
}

void read_first_header(RunState& rs, Source& in) {
  size_t got = read_bytes(rs, in, rs.blk_buf, 4);
  if (got == 0) {
    const uint8_t* b = rs.blk_buf;
    fatal(rs, -1, "\nQY10 DATA ERROR ( %d ) : %02X %02X %02X %02X\n", 0, b[0], b[1], b[2], b[3]);
  }
  check_message_header(rs, got == 4 ? 0 : 1);
}

int16_t check_message_header(RunState& rs, int16_t count) {
  const uint8_t* b = rs.blk_buf;
  if (b[0] != 0xF0) ++count;
  if (b[1] != 0x43) ++count;
  if ((b[2] & 0xF0) != 0) ++count;
  if (b[3] != 0x7E && b[3] != 0x0A) ++count;
  if (count != 0) {
    fatal(rs, -1, "QY10 HEADER ERROR ( %d ) : %02X %02X %02X %02X\n", count, b[0], b[1], b[2],
          b[3]);
  }
  ++rs.framing.messages;
  rs.framing.device = b[2] & 0x0F;
  rs.framing.format = b[3];
  if (rs.list_mode == LIST_ALL) {  // on every message: written without printf
    rs.out.text("\nDEVICE NO = ");
    rs.out.dec(b[2] & 0x0F);
    rs.out.put('\n');
  }
  if (rs.list_mode == LIST_DUMP) {
    rs.out.text("\n\t*** QY HEADER ***\n");
    line_prefix(rs, 0);
    put_hex_column(rs.out, b, 4);
    rs.out.text(" ( QY HEADER )  : ");
    put_char_column(rs.out, b, 4);
  }
  rs.stream_pos = add_pos(rs.stream_pos, 4);
  return 0;
}

int join_next_message(RunState& rs, Source& in) {
  uint8_t* b = rs.blk_buf;
  std::memmove(b, b + 1, 12);  // the F7 goes; byte 11 gets the blank of byte 12
  check_message_header(rs, 0);
  std::memmove(b, b + 4, 8);
  return static_cast<int>(read_bytes(rs, in, b + 7, 5));
}

namespace {

// The end of the blocks: how many bytes the read that found no block took
// after the last one, and whether the first of them was an F7.
int16_t no_block(RunState& rs, int16_t result, size_t taken, bool end_byte) {
  rs.framing.tail_bytes = static_cast<int32_t>(taken);
  rs.framing.tail_end_byte = end_byte;
  return result;
}

}  // namespace

int16_t read_block(RunState& rs, Source& in) {
  uint8_t* b = rs.blk_buf;
  rs.data_type = DT_ALL;

  size_t taken = 12;
  if (const uint8_t* held = in.view(12)) {
    std::memcpy(b, held, 12);
  } else if ((taken = read_bytes(rs, in, b, 12)) < 12) {
    return no_block(rs, -1, taken, taken > 0 && b[0] == 0xF7);
  }
  const bool joined = b[0] == 0xF7;
  if (joined) {
    const int got = join_next_message(rs, in);
    taken += static_cast<size_t>(got);
    if (got < 5) return no_block(rs, -1, taken, true);
  }
  shift_track_starts(rs);

  int16_t count = 0;
  if (b[0] != 0x02 && b[0] != 0x04) ++count;
  if (b[1] != 0x56 && b[1] != 0x0A) ++count;
  if (std::memcmp(b + 2, kFixedText, 8) != 0) {  // one compare for the usual case
    for (int i = 0; i < 8; ++i) {
      if (b[2 + i] != kFixedText[i]) ++count;
    }
  }
  rs.block_size = 512;
  if (b[10] == 'S' && b[11] == 'S') {
    rs.data_type = DT_ALL;
  } else if (b[10] == 'S' && b[11] == 'Q') {
    rs.data_type = DT_SONG;
    rs.block_size = 332;
  } else if (b[10] == 'H' && b[11] == 'Q') {
    rs.data_type = DT_HQSEQ;
  } else {
    ++count;
  }
  if (count != 0) {
    // The letters as the device's text, unless they would reach a terminal raw.
    uint8_t l[10];
    std::memcpy(l, b + 2, sizeof l);
    rs.err.terminal_safe(l, sizeof l);
    error_line(rs, "\nBLOCK %d HEADER ERROR(%d): %02X %02X %c%c%c%c%c%c%c%c%c%c\n", rs.block_no,
               count, b[0], b[1], l[0], l[1], l[2], l[3], l[4], l[5], l[6], l[7], l[8], l[9]);
    fatal(rs, count,
          "                         : %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X "
          "%02X\n",
          b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11]);
  }

  if (rs.list_mode == LIST_ALL) {
    static const char* const kTypeLines[] = {"\nDATA TYPE = BULK DUMP ALL DATA\n",
                                             "\nDATA TYPE = BULK DUMP SONG DATA\n",
                                             "\nDATA TYPE = HQSEQ DATA\n"};
    rs.out.puts(kTypeLines[rs.data_type]);
  }
  if (rs.list_mode == LIST_DUMP) {
    rs.out.text("\n\t*** block ");
    rs.out.dec(rs.block_no);
    rs.out.text(" ***\n");
    line_prefix(rs, 0);
    put_hex_column(rs.out, b, 12);
    rs.out.text(" ( HEADER )  : ");
    put_char_column(rs.out, b, 12);
  }
  rs.stream_pos = add_pos(rs.stream_pos, 12);
  const size_t size = static_cast<size_t>(rs.block_size);
  std::memcpy(rs.framing.header, b, sizeof rs.framing.header);

  // The check looks at the payload where the source holds it: no copy. The
  // buffer keeps the header then, but for its first byte, which a copied
  // payload would have set and which the end of the input shows when no
  // byte of the next block header comes.
  if (rs.list_mode == LIST_CHECK) {
    if (const uint8_t* held = in.view(size + 1)) {
      check_block(rs, b, held, held[size]);
      b[0] = held[0];
      rs.stream_pos = add_pos(rs.stream_pos, rs.block_size + 1);
      return 0;
    }
  }

  // The payload is read over the header, and the check needs both.
  uint8_t header[12] = {};
  if (rs.list_mode == LIST_CHECK) std::memcpy(header, b, sizeof header);

  // A short payload leaves blanks behind it, which the hex dump shows. The
  // rest of the buffer is written over before anything reads it, and what
  // the reads above do not get is never looked at but for the first byte.
  if (rs.block_size < kBlockBufferSize) {
    std::memset(b + rs.block_size, ' ', static_cast<size_t>(kBlockBufferSize - rs.block_size));
  }
  // The payload and its checksum byte in one read, taken as a read of each
  // in turn would be: a failure or the end of the input inside the payload
  // first, and only then, the payload listed, the checksum.
  size_t got = size + 1;
  if (const uint8_t* held = in.view(got)) {
    std::memcpy(b, held, got);
  } else {
    got = in.read(b, got);
  }
  if (got < size) {
    if (in.failed()) fatal(rs, -1, "ERROR : Cannot read file %s\n", rs.input_name.c_str());
    if (got == 0) return no_block(rs, -2, taken, joined);
    fatal(rs, -1, "\nBLOCK %d  SIZE ERROR ( %d )\n", rs.block_no, static_cast<int>(got));
  }
  const uint8_t checksum = got > size ? b[size] : 0;
  rs.framing.checksum = checksum;
  if (size < kBlockBufferSize) b[size] = ' ';  // the blank the hex dump shows there
  if (rs.list_mode == LIST_DUMP) dump_payload(rs);
  if (got == size) {
    if (in.failed()) fatal(rs, -1, "ERROR : Cannot read file %s\n", rs.input_name.c_str());
    return no_block(rs, -3, taken + got, joined);
  }
  if (rs.list_mode == LIST_DUMP) {
    line_prefix(rs, 0);
    rs.out.text(" ( CHECK SUM ) ");
    rs.out.hex2(checksum);
    rs.out.text("\n\n");
    rs.stream_pos = add_pos(rs.stream_pos, 1);
  }
  if (rs.list_mode == LIST_CHECK) {
    check_block(rs, header, b, checksum);
    rs.stream_pos = add_pos(rs.stream_pos, rs.block_size + 1);
  }
  return 0;
}

BlockVerdict verify_block(const uint8_t* header, const uint8_t* payload, int size, uint8_t checksum,
                          bool (*add_up)(const uint8_t* p, int n, unsigned& sum)) {
  BlockVerdict v;
  // The device's rule: the text after the count bytes, the payload and the
  // checksum add up to 0 modulo 128.
  unsigned sum = 0;
  for (int i = 2; i < 12; ++i) sum += header[i];
  const int whole = size / 16 * 16;
  bool any_top = add_up != nullptr ? add_up(payload, whole, sum) : sum_payload(payload, whole, sum);
  for (int i = whole; i < size; ++i) {
    sum += payload[i];
    any_top = any_top || payload[i] >= 0x80;
  }
  // Counted only in a block that has any, which no good dump has.
  v.high_bytes = 0;
  if (any_top) {
    for (int i = 0; i < size; ++i) v.high_bytes += payload[i] >> 7;
  }
  if (checksum >= 0x80) ++v.high_bytes;
  v.expected_checksum = static_cast<uint8_t>((128 - sum % 128) % 128);
  v.checksum_ok = (sum + checksum) % 128 == 0;

  // The reader accepts either value in either count byte; only the pair
  // that counts the text and this payload is right.
  const int count = 10 + size;
  v.count_high = static_cast<uint8_t>(count >> 7);
  v.count_low = static_cast<uint8_t>(count & 0x7F);
  v.count_ok = header[0] == v.count_high && header[1] == v.count_low;
  return v;
}

void check_block(RunState& rs, const uint8_t* header, const uint8_t* payload, uint8_t checksum) {
  ++rs.check.blocks;
  const BlockVerdict v = verify_block(header, payload, rs.block_size, checksum, rs.payload_sum);
  if (!v.checksum_ok) {
    ++rs.check.checksum_errors;
    rs.out.printf("BLOCK %d CHECK SUM ERROR ( %02X, expected %02X )\n", rs.block_no, checksum,
                  v.expected_checksum);
  }
  if (!v.count_ok) {
    ++rs.check.count_errors;
    rs.out.printf("BLOCK %d BYTE COUNT ERROR ( %02X %02X, expected %02X %02X )\n", rs.block_no,
                  header[0], header[1], v.count_high, v.count_low);
  }
  // No data byte of a System Exclusive message can have its top bit set.
  if (v.high_bytes != 0) {
    ++rs.check.data_errors;
    rs.out.printf("BLOCK %d DATA BYTE ERROR ( %d )\n", rs.block_no, v.high_bytes);
  }
}

void print_check_summary(RunState& rs) {
  const RunState::CheckCounts& c = rs.check;
  rs.out.printf(
      "%d BLOCKS : %d CHECK SUM ERROR(S), %d BYTE COUNT ERROR(S), %d DATA BYTE ERROR(S)\n",
      c.blocks, c.checksum_errors, c.count_errors, c.data_errors);
}

bool check_passed(const RunState& rs) {
  const RunState::CheckCounts& c = rs.check;
  // A dump with no block in it is nothing to send back either.
  return c.blocks > 0 && c.checksum_errors == 0 && c.count_errors == 0 && c.data_errors == 0;
}

namespace {

// The lines of a payload, for a terminal or not: two copies of the loop, so
// that the listing into a file pays nothing for the terminal's rule.
template <bool kTerminal>
void dump_payload_lines(RunState& rs) {
  // Whole lines of 16 only: a 332-byte payload shows four of the blanks
  // behind it and moves the position by 336.
  for (int offset = 0; offset < rs.block_size; offset += 16) {
    const uint8_t* bytes = rs.blk_buf + offset;
    char* p = rs.out.reserve(kPrefixRoom + 3 * 16 + 4 + 16);
    p = put_hex_cells(put_numbered_prefix(rs, p, 0), bytes, 16);
    std::memcpy(p, " : ", 3);
    rs.out.commit(put_chars<kTerminal>(p + 3, bytes, 16));
    rs.stream_pos = add_pos(rs.stream_pos, 16);
  }
}

}  // namespace

void dump_payload(RunState& rs) {
  if (rs.out.terminal()) {
    dump_payload_lines<true>(rs);
  } else {
    dump_payload_lines<false>(rs);
  }
}

}  // namespace vek
