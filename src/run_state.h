// The one record a run works on, its listing modes and data types, and the way
// a run ends: every end (usage, normal end, error) is thrown as RunEnd and
// caught once by the entry point, so whatever was written stays written.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "writer.h"

namespace vek {

enum : int16_t {
  LIST_NONE = 0,
  LIST_DUMP = 1,
  LIST_ALL = 2,
  LIST_SC = 3,
  LIST_QYT = 4,
  LIST_MIDI = 5,
  LIST_CHECK = 6,
  LIST_JSON = 7
};
enum : int16_t { DT_ALL = 0, DT_SONG = 1, DT_HQSEQ = 2 };

/// Track pointer value of a pattern track that holds no data.
constexpr int32_t NIBBLE_EMPTY = 0xFEFE;

/// The rule above and below every comment block of the SC and QYT texts.
inline constexpr char kCommentRule[] = ";*====================================*\n";

constexpr int kBlockBufferSize = 512;
constexpr int kEventBufferSize = 32;

class MidiBuilder;
class JsonDocument;
class FileStore;

/// Thrown to end the run with the given exit status.
struct RunEnd {
  int status;
};

/// The failure hook of the listing's writer: ends the run at the failed write
/// unless the run is already ending (context is the RunState).
void end_on_output_failure(void* context);

struct RunState {
  RunState(Sink& out_sink, Sink& err_sink) : out(&out_sink), err(&err_sink) {
    out.on_failure(&end_on_output_failure, this);
    err.set_live(&out);
  }
  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;

  Writer out;  ///< the listing (standard output)
  Writer err;  ///< banners, progress, messages (standard error)

  std::string input_name;

  // What the console's terminal test found: no dump is written to a
  // terminal, and no control byte of a document is shown on one.
  bool out_is_terminal = false;
  bool err_is_terminal = false;

  bool progress = true;        ///< whether the progress line is written at all
  bool progress_live = false;  ///< hand each progress line to the stream at once
  bool ending = false;         ///< the run's end is under way; its status stands

  // The MIDI export: where its files go (a directory store when none is
  // given), the directory named on the command line, and the builder of the
  // run, which takes the sequence events in place of the listing.
  FileStore* files = nullptr;
  std::string out_dir;
  MidiBuilder* midi = nullptr;
  /// The import's OUT (the argument after FILE.mid); null for standard output.
  const char* import_out = nullptr;
  /// The JSON document of the run (option j), which takes the blocks in
  /// place of the listing.
  JsonDocument* json = nullptr;

  int16_t list_mode = LIST_NONE;
  int16_t out_on = 1;
  int32_t block_no = 0;  // wide: a long dump must not wrap back to the song header numbers
  int16_t block_size = 512;
  int16_t data_type = DT_ALL;
  int32_t stream_pos = 0;

  uint8_t blk_buf[kBlockBufferSize + 1] = {};  ///< a payload, and room for its checksum byte
  uint8_t evt_buf[kEventBufferSize] = {};

  int32_t track_start[4] = {};
  int32_t pattern_base = 0;
  // Wide, so that bar positions keep counting on long tracks; nothing but the
  // time position reads it.
  int64_t ticks = 0;
  int16_t timebase = 24;
  int16_t tempo = 120;
  int16_t beat_code = 404;
  int16_t in_pattern = 0;
  int16_t rhythm_track = 0;
  int16_t cont_state = 0;
  int16_t cont_count = 0;

  /// What the dump check has found so far: blocks read whole, and the blocks
  /// that failed each of its tests.
  struct CheckCounts {
    int32_t blocks = 0;
    int32_t checksum_errors = 0;
    int32_t count_errors = 0;
    int32_t data_errors = 0;
  } check;
  /// How the check adds up a payload (payload_sum.h): null for the build's
  /// own way; the tests set each way there is in turn.
  bool (*payload_sum)(const uint8_t* p, int n, unsigned& sum) = nullptr;

  /// What the reader saw of the messages around the blocks, which the
  /// listings do not show and the JSON document tells.
  struct Framing {
    int32_t messages = 0;        ///< message headers read so far
    uint8_t device = 0;          ///< the low four bits of the last message header's byte 2
    uint8_t format = 0;          ///< its format byte
    uint8_t header[12] = {};     ///< the last block header read
    uint8_t checksum = 0;        ///< the checksum byte of the last block read whole
    int32_t tail_bytes = 0;      ///< bytes read after it by the read that found no block
    bool tail_end_byte = false;  ///< the first of those was an F7
  } framing;

  /// "\n%03d," of the block number that line prefixes last showed.
  struct PrefixCache {
    int32_t block_no = -1;
    uint8_t length = 0;
    char text[16] = {};
  } prefix_cache;
};

/// Writes the message to standard error and ends the run with the status.
[[noreturn]] void fatal(RunState& rs, int status, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
/// A line of a longer error message that fatal() completes. The run counts as
/// ending from here on, so that a failed listing write keeps the error's status.
void error_line(RunState& rs, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

/// Positions are 32-bit and wrap like the device's own counters.
inline int32_t add_pos(int32_t pos, int32_t delta) {
  return static_cast<int32_t>(static_cast<uint32_t>(pos) + static_cast<uint32_t>(delta));
}

}  // namespace vek
