// Bulk dump reader: message and block framing, the running byte position, the
// hex dump view and the line prefix that every listing shares.
#pragma once

#include <cstdint>
#include <cstdio>

#include "run_state.h"

namespace vek {

/// Opens a listing line: block number and position in the dump and
/// all-information listings, a bare (gated) newline elsewhere.
void line_prefix(RunState& rs, int16_t offset);
/// Writes the text unchanged while output is on.
void print_if_on(RunState& rs, const char* text);

/// Reads and checks the first message header; ends the run if it is bad.
void read_first_header(RunState& rs, std::FILE* in);
/// Tests the message header in blk_buf[0..3]; ends the run unless it passes.
int16_t check_message_header(RunState& rs, int16_t count);
/// Reads the next block: 0 when it was read whole, -1/-2/-3 when the input
/// gave out at the block header, the payload or the checksum.
int16_t read_block(RunState& rs, std::FILE* in);
/// Takes up the F7 that ended the previous message and the next message
/// header; returns how many of the 5 remaining block header bytes were read.
int join_next_message(RunState& rs, std::FILE* in);
/// Moves the pattern track positions on by one block header.
void shift_track_starts(RunState& rs);
/// The payload lines of the hex dump.
void dump_payload(RunState& rs);

/// Reads up to n bytes into dst; bytes that were not obtained stay untouched.
size_t read_bytes(std::FILE* in, uint8_t* dst, size_t n);

}  // namespace vek
