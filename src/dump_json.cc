#include "dump_json.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "dump.h"
#include "json_items.h"
#include "json_text.h"
#include "layout.h"
#include "sequence.h"
#include "sequence_framing.h"
#include "song.h"

namespace vek {

namespace {

using json::write_byte_list;
using json::write_hex_string;
using json::write_string;

// The document lists the songs before the sequence, and a song header block
// can come after sequence blocks (two song data dumps one after the other).
// So what follows the song list is held in memory, and written once the dump
// has ended, or once it grows past this, after the setup block's place; a
// song header block after that ends the run.
constexpr size_t kHeldText = size_t{1} << 20;

// Where the text after the song list goes: held in memory, then, once the
// document lets it go, on to the listing's writer.
class HoldSink final : public Sink {
 public:
  bool write(const char* data, size_t n) override {
    if (dropped_) return true;
    if (to_ != nullptr) {
      to_->write(data, n);  // the writer ends the run should its stream fail
      return true;
    }
    if (text.size() < kHeldText / 2 && text.size() + n >= kHeldText / 2) {
      text.reserve(kHeldText + 2 * n);  // once, not by doubling past the limit
    }
    text.append(data, n);
    if (text.size() >= kHeldText && full_ != nullptr) full_(context_);
    return true;
  }
  /// Called when the held text reaches the limit; the callee may let it go.
  void on_full(void (*full)(void*), void* context) {
    full_ = full;
    context_ = context;
  }
  void let_go(Writer& to) { to_ = &to; }
  /// From here on nothing is kept: the run has ended without the document.
  void drop() {
    dropped_ = true;
    full_ = nullptr;
  }

  std::string text;

 private:
  Writer* to_ = nullptr;
  bool dropped_ = false;
  void (*full_)(void*) = nullptr;
  void* context_ = nullptr;
};

enum class Role : uint8_t { kSong, kSetup, kSequence };  // in device order

// The listing's dispatch of the blocks.
Role role_of(const RunState& rs) {
  if (rs.block_no < 9 && rs.data_type == DT_ALL) return Role::kSong;
  if (rs.block_no == 9 && rs.data_type == DT_ALL) return Role::kSetup;
  if (rs.data_type == DT_SONG) return Role::kSong;
  return Role::kSequence;
}

// A nibble pair is in a form when both its bytes are: raw (00 to 0F) or
// ASCII (the characters 0 to 9 and A to F); the classes share no bit.
constexpr uint8_t kRawNibble = 1;
constexpr uint8_t kAsciiNibble = 2;
struct NibbleClasses {
  uint8_t of[256];
  constexpr NibbleClasses() : of() {
    for (int c = 0x00; c <= 0x0F; ++c) of[c] = kRawNibble;
    for (int c = '0'; c <= '9'; ++c) of[c] = kAsciiNibble;
    for (int c = 'A'; c <= 'F'; ++c) of[c] = kAsciiNibble;
  }
};
constexpr NibbleClasses kNibbleClasses{};

struct PairCounts {
  int64_t raw = 0;
  int64_t ascii = 0;
};

// Counts the pairs of each form among the first `pairs` at b; returns the
// number in neither.
int count_pairs(const uint8_t* b, int pairs, PairCounts& counts) {
  const int n = 2 * pairs;
  uint64_t high = 0;  // a raw dump's blocks are all raw: one test of their high nibbles
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, b + i, 8);
    high |= w;
  }
  for (; i < n; ++i) high |= b[i];
  if ((high & 0xF0F0F0F0F0F0F0F0ULL) == 0) {
    counts.raw += pairs;
    return 0;
  }
  int in_form[4] = {};
  for (int k = 0; k < pairs; ++k) {
    ++in_form[kNibbleClasses.of[b[2 * k]] & kNibbleClasses.of[b[2 * k + 1]]];
  }
  counts.raw += in_form[kRawNibble];
  counts.ascii += in_form[kAsciiNibble];
  return in_form[0];
}

// The last of the n bytes at b that is not 0, plus one; 0 when all are.
int used_length(const uint8_t* b, int n) {
  while (n > 0 && b[n - 1] == 0) --n;
  return n;
}

void write_field(Writer& w, const char* name, long long value) {
  w.text(",\n    \"");
  w.puts(name);
  w.text("\": ");
  w.dec(value);
}

std::string sentence(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string sentence(const char* fmt, ...) {
  char text[160];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  return text;
}

}  // namespace

class JsonDocument {
 public:
  explicit JsonDocument(RunState& rs) : rs_(rs), held_(&held_sink_), items_(text_) {
    text_.set_writer(held_);
    held_sink_.on_full(&JsonDocument::held_full, this);
  }
  // A run that ends without the document leaves what was held unwritten.
  ~JsonDocument() { held_sink_.drop(); }
  JsonDocument(const JsonDocument&) = delete;
  JsonDocument& operator=(const JsonDocument&) = delete;

  void block(RunState& rs);
  void finish(RunState& rs);
  json::SequenceItems& items() { return items_; }

 private:
  /// The document's lead, from the first block (or, when there is none,
  /// from the first message alone).
  void open(RunState& rs, bool from_block);
  void note_block(RunState& rs, Role role);
  void close_shared(int32_t last_block);
  void song(RunState& rs);
  void setup(RunState& rs);
  void sequence(RunState& rs);
  /// Writes what stands between the songs and the held text, and lets
  /// the held text go.
  void release(RunState& rs);
  static void held_full(void* document);
  std::vector<std::string> normalised(const RunState& rs) const;

  RunState& rs_;
  // The text after the song list: held, then written through the listing's
  // writer, which the items take over at the end of the block.
  HoldSink held_sink_;
  Writer held_;
  json::ItemText text_;
  json::SequenceItems items_;
  std::string setup_text_;
  bool opened_ = false;
  bool released_ = false;
  bool has_setup_ = false;
  int32_t songs_ = 0;

  // The dump's own form, from its first message and block.
  bool kind_all_ = true;
  uint8_t device_ = 0;
  uint8_t format_ = 0x7E;

  // Where the blocks differ from it, for "normalised".
  struct ByteNote {
    int32_t block;
    uint8_t a, b;
  };
  struct CountNote {
    int32_t block;
    uint8_t found[2];
    uint8_t right[2];
  };
  struct BlockCount {
    int32_t block;
    int32_t count;
  };
  int32_t message_ = 0;             ///< the message of the last block
  int32_t shared_from_ = 0;         ///< the first block of the message it shares, or 0
  std::vector<BlockCount> shared_;  ///< first and last block of each shared message
  std::vector<ByteNote> devices_;
  std::vector<ByteNote> formats_;
  std::vector<CountNote> counts_;
  std::vector<ByteNote> types_;  ///< the type letters of sequence blocks of another type
  std::vector<BlockCount> neither_;
  PairCounts pairs_;
  int max_rank_ = 0;
  bool out_of_order_ = false;

  // What the check finds, for "findings".
  struct Finding {
    int32_t block;
    bool checksum;  ///< a wrong checksum, else data bytes of 80 and above
    uint8_t found, expected;
    int32_t count;
  };
  std::vector<Finding> findings_;
};

namespace {

// The framing's events go to the document's items.
struct ToJson {
  static void event(RunState& rs, int16_t length, const uint8_t* e) {
    rs.json->items().event(rs, length, e);
  }
};

}  // namespace

void JsonDocument::open(RunState& rs, bool from_block) {
  opened_ = true;
  kind_all_ = !from_block || rs.data_type == DT_ALL;
  device_ = rs.framing.device;
  format_ = rs.framing.format;
  Writer& w = rs.out;
  w.text("{\n  \"vek_dump\": 1,\n  \"kind\": ");
  if (kind_all_) {
    w.text("\"all\"");
  } else {
    w.text("\"song\"");
  }
  w.text(",\n  \"device\": ");
  w.dec(device_);
  w.text(",\n  \"format\": ");
  w.dec(format_);
  w.text(",\n  \"songs\": [");
}

void JsonDocument::close_shared(int32_t last_block) {
  if (shared_from_ == 0) return;
  shared_.push_back({shared_from_, last_block});
  shared_from_ = 0;
}

void JsonDocument::note_block(RunState& rs, Role role) {
  const int32_t block = rs.block_no;
  const RunState::Framing& f = rs.framing;
  if (f.messages == message_) {
    if (shared_from_ == 0) shared_from_ = block - 1;
  } else {
    close_shared(block - 1);
    message_ = f.messages;
  }
  if (f.device != device_) devices_.push_back({block, f.device, 0});
  if (f.format != format_) formats_.push_back({block, f.format, 0});

  const BlockVerdict v =
      verify_block(f.header, rs.blk_buf, rs.block_size, f.checksum, rs.payload_sum);
  if (!v.count_ok) {
    counts_.push_back({block, {f.header[0], f.header[1]}, {v.count_high, v.count_low}});
  }
  if (!v.checksum_ok) findings_.push_back({block, true, f.checksum, v.expected_checksum, 0});
  if (v.high_bytes != 0) findings_.push_back({block, false, 0, 0, v.high_bytes});

  // Song headers and the setup block hold the letters of their places, or
  // cannot take them (a song header of the other size, a setup block in a
  // song data dump); sequence blocks take the letters of the dump's kind.
  if (role == Role::kSequence) {
    const uint8_t second = kind_all_ ? 'S' : 'Q';
    const uint8_t first = kind_all_ ? 'S' : 'H';
    if (f.header[10] != first || f.header[11] != second) {
      types_.push_back({block, f.header[10], f.header[11]});
    }
  }
  const int rank = static_cast<int>(role);
  if (rank < max_rank_) out_of_order_ = true;
  if (rank > max_rank_) max_rank_ = rank;
}

void JsonDocument::block(RunState& rs) {
  if (!opened_) open(rs, true);
  const Role role = role_of(rs);
  note_block(rs, role);
  switch (role) {
    case Role::kSong:
      song(rs);
      break;
    case Role::kSetup:
      setup(rs);
      break;
    case Role::kSequence:
      sequence(rs);
      break;
  }
}

void JsonDocument::song(RunState& rs) {
  if (released_) {
    fatal(rs, -1,
          "\nERROR : block %d is a song header after more than 1 MB of the document's "
          "sequence, which comes after the songs\n",
          rs.block_no);
  }
  const uint8_t* b = rs.blk_buf;
  const int size = rs.block_size;
  if (count_pairs(b + layout::kSongTempoAt, 1, pairs_) != 0) {
    neither_.push_back({rs.block_no, 1});
  }
  // The song list stays open on the output while the rest is held.
  Writer& w = rs.out;
  if (songs_++ > 0) w.put(',');
  w.text("\n    {\n      \"tempo\": ");
  w.dec(decode_nibble_pair(b[layout::kSongTempoAt], b[layout::kSongTempoAt + 1]));
  w.text(",\n      \"voices\": ");
  write_byte_list(w, b + layout::kSongVoicesAt, 8);
  w.text(",\n      \"bend\": ");
  write_byte_list(w, b + layout::kSongPitchBendAt, 7);
  w.text(",\n      \"volume\": ");
  write_byte_list(w, b + layout::kSongVolumesAt, 8);
  w.text(",\n      \"pan\": ");
  write_byte_list(w, b + layout::kSongPansAt, 8);
  w.text(",\n      \"measures\": [");
  const uint8_t* map = b + layout::kSongMeasuresAt;
  for (int from = 1; from <= layout::kSongMeasures;) {
    int to = from;
    while (to < layout::kSongMeasures && map[to] == map[from - 1]) ++to;
    w.puts(from == 1 ? "\n        {\"from\": " : ",\n        {\"from\": ");
    w.dec(from);
    w.text(", \"to\": ");
    w.dec(to);
    int numerator = 0;
    int denominator = 0;
    if (measure_beat(map[from - 1], numerator, denominator)) {
      w.text(", \"beat\": \"");
      w.dec(numerator);
      w.put('/');
      w.dec(denominator);
      w.text("\"}");
    } else {
      w.text(", \"byte\": ");
      w.dec(map[from - 1]);
      w.put('}');
    }
    from = to + 1;
  }
  w.text("\n      ]");
  const int listed = layout::kSongMeasuresAt + layout::kSongMeasures;
  if (size > listed) {
    const int rest = used_length(b + listed, size - listed);
    if (rest > 0) {
      w.text(",\n      \"rest\": ");
      write_hex_string(w, b + listed, static_cast<size_t>(rest));
    }
  }
  w.text("\n    }");
  rs.stream_pos = add_pos(rs.stream_pos, size);
}

void JsonDocument::setup(RunState& rs) {
  static const char* const kFields[9] = {
      "clock",         "song_rec_type",    "pattern_rec_type",    "midi_control",
      "transpose",     "song_rec_channel", "pattern_rec_channel", "current_track",
      "pattern_number"};
  const uint8_t* b = rs.blk_buf;
  const int size = rs.block_size;
  StringSink sink;
  {
    Writer w(&sink);
    w.text("  \"setup\": {\n    \"click\": ");
    w.dec(b[0] + 256 * b[1]);
    for (int i = 0; i < 9; ++i) write_field(w, kFields[i], b[2 + i]);
    int end = 11;  // the end marker, or the end of the payload
    while (end < size && b[end] != 0x46 && b[end] != 0x38) ++end;
    w.text(",\n    \"pattern_sequence\": ");
    write_byte_list(w, b + 11, end - 11);
    w.text(",\n    \"end_marker\": ");
    if (end < size) {
      w.dec(b[end]);
      const int rest = used_length(b + end + 1, size - end - 1);
      if (rest > 0) {
        w.text(",\n    \"rest\": ");
        write_hex_string(w, b + end + 1, static_cast<size_t>(rest));
      }
    } else {
      w.text("null");
    }
    w.text("\n  },\n");
    w.flush();
  }
  setup_text_ = std::move(sink.text);
  has_setup_ = true;
  rs.stream_pos = add_pos(rs.stream_pos, size);
}

void JsonDocument::sequence(RunState& rs) {
  const int neither = count_pairs(rs.blk_buf, rs.block_size / 2, pairs_);
  if (neither != 0) neither_.push_back({rs.block_no, neither});
  framing::frame_block<ToJson>(rs);
  if (released_ && text_.writer() != &rs.out) {  // let go within this block
    held_.flush();
    text_.set_writer(rs.out);
  }
}

void JsonDocument::held_full(void* document) {
  JsonDocument& d = *static_cast<JsonDocument*>(document);
  // Before the setup block's place the text is a few blocks' worth; it is
  // held on until the setup block has taken its place.
  if (d.rs_.block_no > 9) d.release(d.rs_);
}

void JsonDocument::release(RunState& rs) {
  released_ = true;
  Writer& w = rs.out;
  if (songs_ > 0) {
    w.text("\n  ],\n");
  } else {
    w.text("],\n");
  }
  if (has_setup_) w.write(setup_text_.data(), setup_text_.size());
  w.text("  \"sequence\": [");
  w.write(held_sink_.text.data(), held_sink_.text.size());
  std::string().swap(held_sink_.text);
  held_sink_.let_go(w);
}

std::vector<std::string> JsonDocument::normalised(const RunState& rs) const {
  std::vector<std::string> s;
  for (const BlockCount& m : shared_) {
    s.push_back(sentence("blocks %d to %d share one message: each written as its own message",
                         m.block, m.count));
  }
  for (const ByteNote& n : devices_) {
    s.push_back(sentence("block %d has device number %d, the dump %d: written with %d", n.block,
                         n.a, device_, device_));
  }
  for (const ByteNote& n : formats_) {
    s.push_back(sentence("block %d has the format byte %02X, the dump %02X: written with %02X",
                         n.block, n.a, format_, format_));
  }
  for (const CountNote& n : counts_) {
    s.push_back(sentence("block %d has count bytes %02X %02X: written as %02X %02X", n.block,
                         n.found[0], n.found[1], n.right[0], n.right[1]));
  }
  for (const ByteNote& n : types_) {
    s.push_back(sentence("block %d has the type letters %c%c: written as %s", n.block, n.a, n.b,
                         kind_all_ ? "SS" : "HQ"));
  }
  const char* form = pairs_.ascii > pairs_.raw ? "ascii" : "raw";
  if (pairs_.raw > 0 && pairs_.ascii > 0) {
    s.push_back(sentence("nibble pairs in both forms: written %s", form));
  }
  for (const BlockCount& n : neither_) {
    s.push_back(sentence("block %d has %d nibble pairs in neither form: written %s", n.block,
                         n.count, form));
  }
  if (out_of_order_) s.push_back("blocks not in device order: written in device order");
  const RunState::Framing& f = rs.framing;
  if (!f.tail_end_byte) s.push_back("the last message has no F7: written with one");
  const int32_t after = f.tail_end_byte ? f.tail_bytes - 1 : f.tail_bytes;
  if (after > 0) s.push_back(sentence("%d bytes after the last message: dropped", after));
  return s;
}

void JsonDocument::finish(RunState& rs) {
  if (rs.cont_state != 0) {
    items_.finish(rs.evt_buf, rs.cont_count);
  } else {
    items_.finish(nullptr, 0);
  }
  if (!opened_) open(rs, false);
  close_shared(rs.block_no - 1);
  held_.flush();
  if (!released_) release(rs);

  Writer& w = rs.out;
  if (text_.any()) {
    w.text("\n  ],\n  \"padding\": ");
  } else {
    w.text("],\n  \"padding\": ");
  }
  w.dec(items_.padding());
  w.text(",\n  \"nibbles\": ");
  w.puts(pairs_.ascii > pairs_.raw ? "\"ascii\"" : "\"raw\"");

  auto write_list = [&w](const char* name, const std::vector<std::string>& lines) {
    if (lines.empty()) return;
    w.text(",\n  \"");
    w.puts(name);
    w.text("\": [");
    for (size_t i = 0; i < lines.size(); ++i) {
      w.puts(i == 0 ? "\n    " : ",\n    ");
      write_string(w, lines[i].c_str());
    }
    w.text("\n  ]");
  };
  write_list("normalised", normalised(rs));
  std::vector<std::string> findings;
  for (const Finding& f : findings_) {
    findings.push_back(f.checksum ? sentence("BLOCK %d CHECK SUM ERROR ( %02X, expected %02X )",
                                             f.block, f.found, f.expected)
                                  : sentence("BLOCK %d DATA BYTE ERROR ( %d )", f.block, f.count));
  }
  write_list("findings", findings);
  w.text("\n}\n");
}

void run_json_document(RunState& rs, Source& in, void (*read_blocks)(RunState&, Source&)) {
  JsonDocument document(rs);
  rs.json = &document;
  try {
    read_blocks(rs, in);
  } catch (const RunEnd&) {
    rs.json = nullptr;
    throw;
  }
  rs.json = nullptr;
  throw RunEnd{0};  // not reached: the block loop ends by throwing
}

void json_block(RunState& rs) {
  rs.json->block(rs);
}

void finish_json_document(RunState& rs) {
  rs.json->finish(rs);
}

}  // namespace vek
