#include "midi.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "sequence.h"
#include "smf.h"
#include "song.h"

namespace vek {

namespace {

// A dump tick (24 per beat) is 20 file ticks at 480 per quarter note, so no
// time is ever rounded.
constexpr int64_t kTickScale = 20;
constexpr uint16_t kDivision = 480;
constexpr int64_t kWholeNote = 4 * kDivision;
constexpr int kSongs = 16;
constexpr int kMeasureMapLength = 299;
// The header counts chunks in 16 bits and the conductor is one of them.
constexpr size_t kMaxTracks = 65534;
constexpr int kDrumVoice = 30;
constexpr int kDrumChannel = 10;
constexpr int kAbnormalChannel = 16;

// Song header payload layout.
constexpr int kHeaderVoicesAt = 2;
constexpr int kHeaderVolumesAt = 17;
constexpr int kHeaderPansAt = 25;
constexpr int kHeaderMeasuresAt = 33;

// Pattern header layout, in data bytes from the F3.
constexpr int kPatternBeatAt = 2;
constexpr int kPatternBeatUnitAt = 3;
constexpr int kPatternBarsAt = 4;
constexpr int kPatternNameAt = 5;
constexpr int kPatternPointersAt = 13;
constexpr int kPatternVoicesAt = 21;
constexpr int kPatternTempoAt = 31;

// General MIDI program (from 0) of the voices 0 to 29; Drums and the rest have none.
constexpr uint8_t kGmPrograms[30] = {1,  5,  4,  7,  18, 16, 48, 49, 61, 27, 30, 28, 25, 33, 34,
                                     36, 38, 39, 12, 11, 13, 62, 50, 90, 92, 88, 56, 75, 80, 81};

// The device's drum notes 36-48 and 60-72 as General MIDI drum notes.
constexpr uint8_t kDrumsLow[13] = {36, 35, 38, 40, 45, 47, 50, 39, 49, 37, 51, 42, 46};
constexpr uint8_t kDrumsHigh[13] = {36, 56, 38, 40, 64, 62, 63, 68, 67, 66, 65, 44, 82};

// Tracks 1-4, CHO 1, CHO 2 and BASS play on channels 1 to 7 and the rhythm
// track on 10, as the device sends them; the rest fill the channels left.
constexpr uint8_t kSongChannels[16] = {1, 2, 3, 4, 5, 6, 7, 10, 8, 9, 11, 12, 13, 14, 15, 16};
const char* const kSongTrackNames[8] = {"TRK 1", "TRK 2", "TRK 3", "TRK 4",
                                        "CHO 1", "CHO 2", "BASS",  "RHYTHM"};
const char* const kPatternTrackNames[4] = {"C1", "C2", "BS", "RT"};
constexpr uint8_t kPatternChannels[4] = {5, 6, 7, 10};

struct Signature {
  int numerator = 4;
  int denominator = 4;
  bool operator==(const Signature&) const = default;
  int64_t measure_ticks() const { return numerator * kWholeNote / denominator; }
};

// A beat/measure map byte; one that the listing shows as M_ERR counts as 4/4.
Signature measure_signature(uint8_t b) {
  if (b == 0 || b > 127) return {};
  switch (b & 7) {
    case 0:
      return {b >> 3, 2};
    case 1:
      return {(b + 8) >> 3, 16};
    case 2:
      return {(b + 8) >> 3, 8};
    case 4:
      return {(b + 8) >> 3, 4};
    default:
      return {};
  }
}

int log2_of(int denominator) {
  int n = 0;
  while ((1 << n) < denominator) ++n;
  return n;
}

uint32_t tempo_micros(int tempo) {
  if (tempo == 0) tempo = 120;
  const uint32_t micros =
      (60000000u + static_cast<uint32_t>(tempo) / 2) / static_cast<uint32_t>(tempo);
  return micros > 0xFFFFFF ? 0xFFFFFF : micros;
}

std::string_view trimmed(const char* text, size_t n) {
  while (n > 0 && text[n - 1] == ' ') --n;
  return {text, n};
}

uint8_t drum_note(uint8_t note) {
  if (note >= 36 && note <= 48) return kDrumsLow[note - 36];
  if (note >= 60 && note <= 72) return kDrumsHigh[note - 60];
  return note;
}

struct SongHeader {
  bool present = false;
  uint8_t tempo = 0;
  uint8_t voices[8] = {};
  uint8_t volumes[8] = {};
  uint8_t pans[8] = {};
  uint8_t measures[kMeasureMapLength] = {};
};

/// A note off still to come when its track closed: written when the file's
/// length is known, at the end at the latest.
struct LateOff {
  int64_t tick;
  uint8_t status, note;
};

/// A chord's marker, bound for the conductor track.
struct Marker {
  int64_t tick;
  uint32_t text_at;  ///< in FileOut::marker_text
  uint32_t text_size;
};

/// One finished track: its events from tick 0, without the note offs after
/// its last other event and without the end of track.
struct TrackOut {
  const char* body = nullptr;  ///< in the arena
  size_t body_size = 0;
  int64_t last_tick = 0;
  uint8_t running = 0;                  ///< the body's running status at its end
  int64_t event_reach = 0;              ///< one tick past the last event that is not a note off
  int64_t off_reach = 0;                ///< the last note off's tick
  size_t late_begin = 0, late_end = 0;  ///< its note offs in FileOut::late
  int32_t notes = 0;
};

/// Track bodies, one after another in large blocks, so that memory grows
/// with what the files hold. The open track is written in place after the
/// finished ones; only a track that outgrows what is left of a block moves,
/// to a new one. Finished bodies never move.
class Arena final : public smf::Room {
 public:
  char* reserve(size_t used, size_t size, char*& end) override {
    if (size > left_) {
      const size_t n = std::max(kBlock, size);
      std::unique_ptr<char[]> block(new char[n]);
      if (used != 0) std::memcpy(block.get(), at_, used);
      blocks_.push_back(std::move(block));
      at_ = blocks_.back().get();
      left_ = n;
    }
    end = at_ + left_;
    return at_;
  }
  void finish(size_t used) override {
    at_ += used;
    left_ -= used;
  }

 private:
  static constexpr size_t kBlock = 1 << 20;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* at_ = nullptr;
  size_t left_ = 0;
};

struct FileOut {
  std::string name;
  bool is_song = false;
  int song = 0;  ///< from 0
  uint8_t header[kPatternHeaderLength] = {};
  std::vector<TrackOut> tracks;
  std::vector<LateOff> late;
  std::vector<Marker> markers;  ///< in stream order
  std::string marker_text;
};

}  // namespace

class MidiBuilder {
 public:
  MidiBuilder(const std::string& input_name, const std::string& dir, FileStore& files)
      : stem_(midi_stem(input_name)), dir_(dir), files_(files) {
    for (int s = 0; s < kSongs; ++s) {
      songs_[s].is_song = true;
      songs_[s].song = s;
      char number[12];
      std::snprintf(number, sizeof number, "%02d", s + 1);
      songs_[s].name = stem_ + "-song" + number + ".mid";
    }
    sounding_.fill(-1);
  }

  void song_header(const RunState& rs);
  /// Every event but the deltas, which midi_event counts itself.
  void event(RunState& rs);
  /// Writes every file once; false after a file could not be written.
  bool write_files(RunState& rs);
  bool written() const { return written_; }
  int32_t outside() const { return outside_; }

 private:
  // An event of the current tick, held back until the time moves on, so that
  // a note that a later one at the same tick ends can still be dropped.
  struct Event {       // a channel message (size 2 or 3) or a meta event (size 0)
    uint32_t text_at;  ///< meta events: where the data is in text_
    uint32_t text_size;
    uint8_t status;  ///< meta events: the type
    uint8_t d1, d2;
    uint8_t size;
  };
  // A note off waiting on the wheel. Taken off the wheel (written or not)
  // its node is used again, so the nodes stay as few as the notes sounding.
  struct NoteOff {
    int64_t at;     ///< its time position
    int64_t on_at;  ///< the note's start
    uint32_t held;  ///< its note on in held_, while on_at is the current time
    uint32_t next;  ///< the next note off at the same tick, or the next free node
    uint8_t status, note;
    bool live;  ///< false once the note is dropped or ended earlier by a later one
  };
  // Inside a track, time is counted in positions: the dump tick t is 2t and
  // the file tick 20t; 2t + 1 is the file tick 20t + 1, where a gate 0 ends.
  // No note off lies further ahead than the longest gate, 2047 dump ticks,
  // so each place on a wheel of 4096 positions holds the note offs of one.
  static constexpr int64_t kWheel = 4096;
  static constexpr uint32_t kNone = UINT32_MAX;
  static int64_t file_tick(int64_t at) { return kTickScale * (at >> 1) + (at & 1); }
  static constexpr uint8_t kDropped = 0xFF;

  int channel() const { return drums_ ? kDrumChannel : channel_; }
  static int64_t now(const RunState& rs) { return 2 * rs.ticks; }

  /// Opens an MTrk; with_start: it gets the start events (all but UNKNOWN).
  void open_track(FileOut& file, int channel, const char* label, bool with_start);
  /// Writes the start events before the events held at time 0.
  void end_folding();
  void close_track();
  /// Moves the track's time to a position, writing what the earlier ones hold.
  void at(int64_t position) {
    if (position != at_) write_tick(position);
  }
  void write_tick(int64_t next);
  /// Writes the note offs at the wheel positions up to and including q.
  void write_offs_through(int64_t q) {
    if (q >= due_) write_offs_until_none_before(q);
  }
  void write_offs_until_none_before(int64_t q);
  /// The first busy wheel position at or after from, when there is one.
  int64_t next_busy(int64_t from) const;
  // Inline: every note passes here.
  void schedule(const NoteOff& off) {
    uint32_t n;
    if (free_off_ == kNone) {
      n = static_cast<uint32_t>(offs_.size());
      offs_.push_back(off);
    } else {
      n = free_off_;
      free_off_ = offs_[n].next;
      offs_[n] = off;
    }
    offs_[n].next = kNone;
    const size_t slot = static_cast<size_t>(off.at & (kWheel - 1));
    uint64_t& busy = wheel_busy_[slot / 64];
    const uint64_t bit = uint64_t{1} << (slot % 64);
    if (busy & bit) {
      offs_[wheel_tail_[slot]].next = n;
    } else {
      busy |= bit;
      wheel_head_[slot] = n;
    }
    wheel_tail_[slot] = n;
    ++on_wheel_;
    due_ = std::min(due_, off.at);
    sounding_[static_cast<size_t>((off.status & 0x0F) * 128 + off.note)] = static_cast<int32_t>(n);
  }
  void add_channel(int64_t position, uint8_t kind, uint8_t d1, uint8_t d2, int size);
  void add_meta(int64_t position, uint8_t type, std::string_view text);
  void add_note(const RunState& rs, int gate, int note, int velocity);

  void pattern_header(RunState& rs);
  void track_start(RunState& rs);
  void song_track_start(RunState& rs);
  void musical(RunState& rs);

  /// The file's bytes in order; the pieces lie in frame and in the track bodies.
  std::vector<FileStore::Piece> file_pieces(const FileOut& f, std::string& frame) const;
  int64_t file_length(const FileOut& f, const SongHeader* h) const;

  std::string stem_;
  std::string dir_;
  FileStore& files_;

  SongHeader headers_[kSongs];
  FileOut songs_[kSongs];
  bool song_used_[kSongs] = {};
  std::deque<FileOut> patterns_;  // references stay valid as patterns are added
  int pattern_seen_[256] = {};
  FileOut* pattern_ = nullptr;  ///< the pattern being read

  // The open track, written as it comes: the events of the current tick
  // are held back, the note offs wait on a wheel of ticks.
  FileOut* open_ = nullptr;
  int channel_ = 1;
  bool drums_ = false;
  // The start of the open track, written once the program events at time 0
  // are folded into it.
  bool folding_ = false;
  int start_voice_ = -1;  ///< -1: none
  int volume_ = -1;       ///< controls 7 and 10 of the start; -1: none
  int pan_ = -1;
  char label_[12] = {};
  std::vector<LateOff>* late_ = nullptr;  ///< where note offs go instead of the writer
  Arena arena_;                           ///< the tracks' bytes, the open one's at its end
  std::optional<smf::TrackWriter> writer_;
  int64_t at_ = 0;     ///< the time of the held events
  int64_t reach_ = 0;  ///< one tick past the last written event that is not a note off
  std::vector<Event> held_;
  std::string text_;
  std::vector<NoteOff> offs_;
  uint32_t free_off_ = kNone;  ///< the nodes taken off the wheel, chained by next
  uint32_t wheel_head_[kWheel] = {};
  uint32_t wheel_tail_[kWheel] = {};
  uint64_t wheel_busy_[kWheel / 64] = {};  ///< positions that hold note offs
  int64_t due_ = INT64_MAX;                ///< the first busy position
  int32_t on_wheel_ = 0;                   ///< note offs on the wheel, stale ones included
  int32_t notes_ = 0;
  /// The note off of the last note on each channel and key while it is on
  /// the wheel, else -1; checked before use, as it may have been ended earlier.
  std::array<int32_t, 16 * 128> sounding_;

  int32_t outside_ = 0;
  bool written_ = false;
};

void MidiBuilder::song_header(const RunState& rs) {
  if (rs.block_no < 1 || rs.block_no > kSongs) return;  // no song track can name it
  SongHeader& h = headers_[rs.block_no - 1];
  const uint8_t* p = rs.blk_buf;
  h.present = true;
  h.tempo = decode_nibble_pair(p[0], p[1]);
  std::memcpy(h.voices, p + kHeaderVoicesAt, 8);
  std::memcpy(h.volumes, p + kHeaderVolumesAt, 8);
  std::memcpy(h.pans, p + kHeaderPansAt, 8);
  std::memcpy(h.measures, p + kHeaderMeasuresAt, kMeasureMapLength);
}

void MidiBuilder::open_track(FileOut& file, int channel, const char* label, bool with_start) {
  close_track();
  if (file.tracks.size() >= kMaxTracks) return;  // its events count as outside any track
  open_ = &file;
  channel_ = channel;
  writer_.emplace(arena_, 1024);
  at_ = 0;
  reach_ = 0;
  held_.clear();
  text_.clear();
  offs_.clear();
  free_off_ = kNone;
  std::fill(std::begin(wheel_busy_), std::end(wheel_busy_), 0);
  due_ = INT64_MAX;
  on_wheel_ = 0;
  notes_ = 0;
  std::snprintf(label_, sizeof label_, "%s", label);
  start_voice_ = -1;
  volume_ = -1;
  pan_ = -1;
  folding_ = with_start;
  if (!with_start) add_meta(0, 0x03, label);
}

void MidiBuilder::end_folding() {
  folding_ = false;
  // The events held so far are those of the folding window: they take the
  // channel the folding leaves, and the start goes before them.
  const int ch = channel() - 1;
  for (Event& e : held_) {
    if (e.size != 0) e.status = static_cast<uint8_t>((e.status & 0xF0) | ch);
  }
  const size_t window = held_.size();
  const bool named = start_voice_ >= 0 && start_voice_ <= kDrumVoice;
  const std::string_view voice = named ? trimmed(voice_names[start_voice_], 10) : "";
  char name[24];
  const int n = named ? std::snprintf(name, sizeof name, "%s %.*s", label_,
                                      static_cast<int>(voice.size()), voice.data())
                      : std::snprintf(name, sizeof name, "%s", label_);
  add_meta(0, 0x03, {name, static_cast<size_t>(n)});
  if (named) add_meta(0, 0x04, voice);
  add_channel(0, 0xB0, 121, 0, 3);
  if (!drums_ && start_voice_ >= 0 && start_voice_ < static_cast<int>(sizeof kGmPrograms)) {
    add_channel(0, 0xC0, kGmPrograms[start_voice_], 0, 2);
  }
  if (volume_ >= 0) {
    add_channel(0, 0xB0, 7, static_cast<uint8_t>(volume_), 3);
    add_channel(0, 0xB0, 10, static_cast<uint8_t>(pan_), 3);
  }
  std::rotate(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(window), held_.end());
}

int64_t MidiBuilder::next_busy(int64_t from) const {
  size_t slot = static_cast<size_t>(from & (kWheel - 1));
  for (;;) {  // a word at a time; some position is busy
    const uint64_t bits = wheel_busy_[slot / 64] >> (slot % 64);
    if (bits != 0) return from + std::countr_zero(bits);
    const size_t step = 64 - slot % 64;
    from += static_cast<int64_t>(step);
    slot = (slot + step) & (kWheel - 1);
  }
}

void MidiBuilder::write_offs_until_none_before(int64_t q) {
  int64_t pos = due_;
  while (pos <= q) {
    const size_t slot = static_cast<size_t>(pos & (kWheel - 1));
    wheel_busy_[slot / 64] &= ~(uint64_t{1} << (slot % 64));
    for (uint32_t n = wheel_head_[slot]; n != kNone;) {
      NoteOff& off = offs_[n];
      if (off.live) {
        const int64_t tick = file_tick(off.at);
        if (late_ != nullptr) {
          late_->push_back({tick, off.status, off.note});
        } else {
          writer_->channel(tick, off.status, off.note, 0, 3);
        }
      }
      // Only nodes still on the wheel are looked up by key, so that most
      // notes find no earlier one without reading a node.
      int32_t& by_key = sounding_[static_cast<size_t>((off.status & 0x0F) * 128 + off.note)];
      if (by_key == static_cast<int32_t>(n)) by_key = -1;
      const uint32_t next = off.next;
      off.next = free_off_;
      free_off_ = n;
      n = next;
      --on_wheel_;
    }
    pos = on_wheel_ == 0 ? INT64_MAX : next_busy(pos + 1);
  }
  due_ = pos;
}

void MidiBuilder::write_tick(int64_t next) {
  write_offs_through(at_);  // at one tick the note offs go first
  const int64_t tick = file_tick(at_);
  bool wrote = false;
  for (const Event& e : held_) {
    if (e.size == kDropped) continue;
    if (e.size == 0) {
      writer_->meta(tick, e.status, text_.data() + e.text_at, e.text_size);
    } else {
      writer_->channel(tick, e.status, e.d1, e.d2, e.size);
    }
    wrote = true;
  }
  if (wrote) reach_ = std::max(reach_, tick + 1);
  held_.clear();
  text_.clear();
  write_offs_through(next - 1);
  at_ = next;
}

void MidiBuilder::add_channel(int64_t position, uint8_t kind, uint8_t d1, uint8_t d2, int size) {
  at(position);
  held_.push_back(
      {0, 0, static_cast<uint8_t>(kind | (channel() - 1)), d1, d2, static_cast<uint8_t>(size)});
}

void MidiBuilder::add_meta(int64_t position, uint8_t type, std::string_view text) {
  at(position);
  held_.push_back(
      {static_cast<uint32_t>(text_.size()), static_cast<uint32_t>(text.size()), type, 0, 0, 0});
  text_.append(text);
}

// A note that starts on a pitch still sounding on its channel ends that one
// there; one that would so end where it started is dropped.
void MidiBuilder::add_note(const RunState& rs, int gate, int note, int velocity) {
  const int64_t on = now(rs);
  const int64_t off = gate == 0 ? on + 1 : 2 * (rs.ticks + gate);
  const uint8_t key = drums_ ? drum_note(static_cast<uint8_t>(note)) : static_cast<uint8_t>(note);
  const int ch = channel() - 1;
  at(on);
  const uint8_t status = static_cast<uint8_t>(0x80 | ch);
  const int32_t sounding = sounding_[static_cast<size_t>(ch * 128 + key)];
  if (sounding >= 0) {
    NoteOff& old = offs_[static_cast<size_t>(sounding)];
    if (old.live && old.status == status && old.note == key && old.at > on) {
      old.live = false;
      if (old.on_at == on) {
        held_[old.held].size = kDropped;
        --notes_;
      } else {
        NoteOff ended = old;
        ended.at = on;
        ended.live = true;
        schedule(ended);
      }
    }
  }
  schedule({off, on, static_cast<uint32_t>(held_.size()), kNone, status, key, true});
  held_.push_back({0, 0, static_cast<uint8_t>(0x90 | ch), key,
                   static_cast<uint8_t>(velocity == 0 ? 1 : velocity), 3});
  ++notes_;
}

void MidiBuilder::close_track() {
  if (open_ == nullptr) return;
  if (folding_) end_folding();
  write_tick(at_);
  // The note offs after the last other event wait for the file's length,
  // which may cut them.
  TrackOut out;
  out.last_tick = writer_->tick();
  out.running = writer_->running();
  out.late_begin = open_->late.size();
  late_ = &open_->late;
  write_offs_through(INT64_MAX - 1);
  late_ = nullptr;
  out.late_end = open_->late.size();
  out.notes = notes_;
  out.event_reach = reach_;
  out.off_reach = out.late_end > out.late_begin ? open_->late.back().tick : out.last_tick;
  out.body = writer_->data();
  out.body_size = writer_->size();
  writer_.reset();  // the arena keeps what was written
  open_->tracks.push_back(std::move(out));
  open_ = nullptr;
}

void MidiBuilder::pattern_header(RunState& rs) {
  close_track();
  rs.in_pattern = 1;
  // The same track table as the listing's, so the same track starts match.
  rs.pattern_base = rs.stream_pos;
  for (int t = 0; t < 4; ++t) {
    const int at = kPatternPointersAt + 2 * t;
    const int v = rs.evt_buf[at] * 256 + rs.evt_buf[at + 1];
    rs.track_start[t] = v == NIBBLE_EMPTY ? NIBBLE_EMPTY : add_pos(rs.pattern_base, 2 * v);
  }
  FileOut& f = patterns_.emplace_back();
  std::memcpy(f.header, rs.evt_buf, kPatternHeaderLength);
  char number[12];
  std::snprintf(number, sizeof number, "%02d", rs.evt_buf[1]);
  f.name = stem_ + "-pattern" + number;
  const int seen = ++pattern_seen_[rs.evt_buf[1]];
  if (seen > 1) {
    f.name.push_back('-');
    f.name.append(std::to_string(seen));
  }
  f.name += ".mid";
  pattern_ = &f;
}

void MidiBuilder::track_start(RunState& rs) {
  if (rs.in_pattern != 1) {
    song_track_start(rs);
    return;
  }
  for (int t = 0; t < 4; ++t) {
    if (rs.stream_pos != rs.track_start[t]) continue;
    rs.ticks = 0;
    drums_ = t == 3;
    open_track(*pattern_, kPatternChannels[t], kPatternTrackNames[t], true);
    if (open_ != nullptr) start_voice_ = pattern_->header[kPatternVoicesAt + t];
    return;
  }
  // As in the listing, the time runs on and the drum flag stays.
  open_track(*pattern_, kAbnormalChannel, "UNKNOWN", false);
  if (open_ != nullptr) add_meta(now(rs), 0x01, "ABNORMAL TRACK START");
}

void MidiBuilder::song_track_start(RunState& rs) {
  rs.ticks = 0;
  const SongTrack st = split_nibbles(rs.evt_buf[1]);
  const SongHeader& h = headers_[st.song];
  const bool set_up = st.track < 8 && h.present;
  song_used_[st.song] = true;
  drums_ = set_up && h.voices[st.track] == kDrumVoice;
  char name[24];
  if (st.track < 8) {
    std::snprintf(name, sizeof name, "%s", kSongTrackNames[st.track]);
  } else {
    std::snprintf(name, sizeof name, "TRACK %d", st.track + 1);
  }
  open_track(songs_[st.song], kSongChannels[st.track], name, true);
  if (open_ == nullptr || !set_up) return;
  const uint8_t pan = h.pans[st.track];
  start_voice_ = h.voices[st.track];
  volume_ = h.volumes[st.track] & 0x7F;
  pan_ = pan == 0 ? 0 : pan == 2 ? 127 : 64;
}

void MidiBuilder::event(RunState& rs) {
  switch (rs.evt_buf[0]) {
    case 0xF8:
      return;
    case 0xF3:
      pattern_header(rs);
      return;
    case 0xF1:
      if (rs.in_pattern == 1) {
        close_track();
        pattern_ = nullptr;
      }
      rs.in_pattern = 0;
      return;
    case 0xF0:
      track_start(rs);
      return;
    case 0xF2:
      close_track();
      drums_ = false;
      return;
    default:
      musical(rs);
  }
}

void MidiBuilder::musical(RunState& rs) {
  const uint8_t* e = rs.evt_buf;
  const uint8_t b0 = e[0];
  // The first note or the first event after time 0 ends the folding.
  if (folding_ && ((b0 & 0xE0) == 0xC0 || rs.ticks != 0)) end_folding();
  if ((b0 & 0xE0) == 0xC0 && open_ != nullptr) {  // notes (C0-DF) first: most events are notes
    const bool long_note = (b0 & 0x10) != 0;
    const int gate = long_note ? (b0 & 0x0F) * 128 + (e[1] & 0x7F) : b0 & 0x0F;
    add_note(rs, gate, e[1 + long_note] & 0x7F, e[2 + long_note] & 0x7F);
    return;
  }
  if (b0 == 0xFA) {  // a chord the listing cannot name ends the run wherever it stands
    const int root = e[1] & 0x0F;
    const int type = e[2] & 0x1F;
    if (root > 11) fatal(rs, -1, "\nKEY DATA ERROR ( r = %d )\n", root);
    if (type > 19) fatal(rs, -1, "\nKEY DATA ERROR ( c = %d )\n", type);
  }
  if (b0 == 0xFC) {
    drums_ = (e[1] & 0x7F) == kDrumVoice;
    if (folding_) {  // a program at time 0 before the first note: part of the start
      start_voice_ = e[1] & 0x7F;
      return;
    }
  }
  if (open_ == nullptr) {
    ++outside_;
    return;
  }
  const int64_t t = now(rs);
  char text[24];
  if ((b0 & 0xF0) == 0xE0) {
    std::snprintf(text, sizeof text, "@CH %d", b0 & 0x0F);
    add_meta(t, 0x01, text);
    return;
  }
  switch (b0) {
    case 0xFC:
      if ((e[1] & 0x7F) < static_cast<int>(sizeof kGmPrograms)) {
        add_channel(t, 0xC0, kGmPrograms[e[1] & 0x7F], 0, 2);
      }
      break;
    case 0xFB:
      add_channel(t, 0xB0, e[1] & 0x7F, e[2] & 0x7F, 3);
      break;
    case 0xFE:  // the 14-bit bend has the tilde value in its high seven bits
      add_channel(t, 0xE0, 0, e[1] & 0x7F, 3);
      break;
    case 0xFA: {  // "ROOT TYPE", each without the blanks that pad it in the listing
      const std::string_view root = trimmed(kChordRoots[e[1] & 0x0F], 4);
      const std::string_view type = trimmed(kChordTypes[e[2] & 0x1F], 6);
      char* end = text;
      if (!open_->is_song) {  // a pattern's markers say whose chord it is
        end = std::copy(label_, label_ + std::strlen(label_), end);
        *end++ = ' ';
      }
      end = std::copy(root.begin(), root.end(), end);
      *end++ = ' ';
      end = std::copy(type.begin(), type.end(), end);
      const int64_t tick = kTickScale * rs.ticks;
      const auto n = static_cast<uint32_t>(end - text);
      open_->markers.push_back({tick, static_cast<uint32_t>(open_->marker_text.size()), n});
      open_->marker_text.append(text, n);
      reach_ = std::max(reach_, tick + 1);
      break;
    }
    case 0xF5:
      std::snprintf(text, sizeof text, "@OFS %d", e[1] & 0x7F);
      add_meta(t, 0x01, text);
      break;
    case 0xF9:
      std::snprintf(text, sizeof text, "P%02d", e[1] & 0x7F);
      add_meta(t, 0x01, text);
      break;
    case 0xFD:
      std::snprintf(text, sizeof text, "VELO_OFF %d", (e[1] & 0x7F) * 128 + (e[2] & 0x7F));
      add_meta(t, 0x01, text);
      break;
    default:
      break;  // framing delivers no other status
  }
}

// The smallest measure boundary the file's events reach; for a pattern at
// least its bars, and always at least one measure.
int64_t MidiBuilder::file_length(const FileOut& f, const SongHeader* h) const {
  int64_t reach = 1;
  for (const TrackOut& t : f.tracks) {
    reach = std::max(reach, t.event_reach);
    if (f.is_song) reach = std::max(reach, t.off_reach);  // a pattern cuts its note offs
  }
  if (!f.is_song) {
    const uint8_t* p = f.header;
    Signature sig{p[kPatternBeatAt] == 0 ? 4 : p[kPatternBeatAt], 4};
    const int unit = p[kPatternBeatUnitAt];
    if (unit == 1 || unit == 2 || unit == 4 || unit == 8 || unit == 16 || unit == 32 || unit == 64)
      sig.denominator = unit;
    const int64_t measure = sig.measure_ticks();
    const int64_t bars = std::max<int64_t>(p[kPatternBarsAt], 1);
    return std::max(bars, (reach + measure - 1) / measure) * measure;
  }
  int64_t end = 0;
  int64_t measure = kWholeNote;
  for (int m = 0; m < kMeasureMapLength; ++m) {
    measure = h != nullptr ? measure_signature(h->measures[m]).measure_ticks() : kWholeNote;
    end += measure;
    if (end >= reach) return end;
  }
  return end + (reach - end + measure - 1) / measure * measure;  // measure 299 repeats
}

std::vector<FileStore::Piece> MidiBuilder::file_pieces(const FileOut& f, std::string& frame) const {
  const SongHeader* h = f.is_song && headers_[f.song].present ? &headers_[f.song] : nullptr;
  const int64_t length = file_length(f, h);

  std::string conductor;
  {  // the writer leaves the track trimmed as it goes
    smf::TrackWriter w(conductor);
    Signature first;
    int tempo = 120;
    if (f.is_song) {
      w.meta(0, 0x03, "SONG " + std::to_string(f.song + 1));
      if (h != nullptr) {
        tempo = h->tempo;
        first = measure_signature(h->measures[0]);
      }
    } else {
      const uint8_t* p = f.header;
      std::string name;
      for (int i = 0; i < 8; ++i) {
        const uint8_t c = p[kPatternNameAt + i];
        name.push_back(c >= 0x20 && c <= 0x7E ? static_cast<char>(c) : '?');
      }
      const std::string_view title = trimmed(name.data(), name.size());
      w.meta(0, 0x03, title.data(), title.size());
      tempo = p[kPatternTempoAt];
      first.numerator = p[kPatternBeatAt] == 0 ? 4 : p[kPatternBeatAt];
      const int unit = p[kPatternBeatUnitAt];
      first.denominator =
          unit == 1 || unit == 2 || unit == 4 || unit == 8 || unit == 16 || unit == 32 || unit == 64
              ? unit
              : 4;
    }
    const uint32_t micros = tempo_micros(tempo);
    const char tempo_data[3] = {static_cast<char>(micros >> 16), static_cast<char>(micros >> 8),
                                static_cast<char>(micros)};
    w.meta(0, 0x51, tempo_data, 3);
    auto time_signature = [&w](int64_t tick, const Signature& s) {
      const char data[4] = {static_cast<char>(s.numerator),
                            static_cast<char>(log2_of(s.denominator)), 24, 8};
      w.meta(tick, 0x58, data, 4);
    };
    // At a tick its time signature goes before its markers; the markers of
    // several tracks at one tick keep their stream order.
    std::vector<Marker> markers = f.markers;
    std::stable_sort(markers.begin(), markers.end(),
                     [](const Marker& a, const Marker& b) { return a.tick < b.tick; });
    size_t next_marker = 0;
    auto markers_before = [&](int64_t tick) {
      for (; next_marker < markers.size() && markers[next_marker].tick < tick; ++next_marker) {
        const Marker& m = markers[next_marker];
        w.meta(m.tick, 0x06, f.marker_text.data() + m.text_at, m.text_size);
      }
    };
    time_signature(0, first);
    if (h != nullptr) {
      Signature before = first;
      int64_t start = before.measure_ticks();
      for (int m = 1; m < kMeasureMapLength && start < length; ++m) {
        const Signature s = measure_signature(h->measures[m]);
        if (!(s == before)) {
          markers_before(start);
          time_signature(start, s);
        }
        before = s;
        start += s.measure_ticks();
      }
    }
    markers_before(INT64_MAX);
    w.end(length);
  }

  // Everything but the track bodies is put together in the frame; the
  // bodies are handed on where they lie.
  frame.clear();
  smf::put_header(frame, 1, static_cast<uint16_t>(1 + f.tracks.size()), kDivision);
  smf::put_track_header(frame, conductor.size());
  frame.append(conductor);
  std::vector<size_t> body_at;
  std::string tail;
  for (const TrackOut& t : f.tracks) {
    tail.clear();
    {
      smf::TrackWriter w(tail, t.last_tick, 16, t.running);
      for (size_t i = t.late_begin; i < t.late_end; ++i) {
        const LateOff& off = f.late[i];
        w.channel(std::min(off.tick, length), off.status, off.note, 0, 3);
      }
      w.end(length);
    }
    smf::put_track_header(frame, t.body_size + tail.size());
    body_at.push_back(frame.size());
    frame.append(tail);
  }
  std::vector<FileStore::Piece> pieces;
  size_t from = 0;
  for (size_t i = 0; i < f.tracks.size(); ++i) {
    pieces.push_back({frame.data() + from, body_at[i] - from});
    pieces.push_back({f.tracks[i].body, f.tracks[i].body_size});
    from = body_at[i];
  }
  pieces.push_back({frame.data() + from, frame.size() - from});
  return pieces;
}

bool MidiBuilder::write_files(RunState& rs) {
  if (written_) return true;
  written_ = true;
  close_track();
  std::vector<const FileOut*> order;
  for (int s = 0; s < kSongs; ++s) {
    if (song_used_[s]) order.push_back(&songs_[s]);
  }
  for (const FileOut& p : patterns_) order.push_back(&p);
  std::string frame;
  for (const FileOut* f : order) {
    std::string path = f->name;
    if (!dir_.empty()) path = dir_ + (dir_.back() == '/' ? "" : "/") + f->name;
    if (!files_.store_pieces(path, file_pieces(*f, frame))) {
      error_line(rs, "\nERROR : Cannot write file %s\n", path.c_str());
      return false;
    }
    int32_t notes = 0;
    for (const TrackOut& t : f->tracks) notes += t.notes;
    rs.out.printf("%s : tracks %d, notes %d\n", path.c_str(), static_cast<int>(f->tracks.size()),
                  notes);
  }
  return true;
}

std::string midi_stem(const std::string& input_name) {
  if (input_name == "-") return "stdin";
  return std::filesystem::path(input_name).stem().string();
}

void run_midi_export(RunState& rs, Source& in, void (*read_blocks)(RunState&, Source&)) {
  DirectoryFileStore directory;
  MidiBuilder builder(rs.input_name, rs.out_dir, rs.files != nullptr ? *rs.files : directory);
  rs.midi = &builder;
  try {
    read_blocks(rs, in);
  } catch (const RunEnd&) {
    // A damaged dump still gives the music read before the damage; the
    // status stays that of the error.
    if (!builder.written()) builder.write_files(rs);
    rs.midi = nullptr;
    throw;
  }
  rs.midi = nullptr;
  throw RunEnd{0};  // not reached: the block loop ends by throwing
}

void midi_block(RunState& rs) {
  // The listing's dispatch: song headers, the setup block (which holds
  // nothing a MIDI file plays), then sequence data.
  if (rs.data_type == DT_ALL && rs.block_no <= 9) {
    if (rs.block_no < 9) rs.midi->song_header(rs);
  } else if (rs.data_type == DT_SONG) {
    rs.midi->song_header(rs);
  } else {
    decode_sequence_block(rs);
    return;
  }
  rs.stream_pos = add_pos(rs.stream_pos, rs.block_size);
}

void midi_event(RunState& rs) {
  const uint8_t b0 = rs.evt_buf[0];
  if ((b0 & 0xC0) == 0x80) {  // deltas (80-BF), the commonest event: only the time grows
    rs.ticks += (b0 & 0xE0) == 0x80 ? b0 & 0x1F : (b0 & 0x1F) * 128 + (rs.evt_buf[1] & 0x7F);
    return;
  }
  rs.midi->event(rs);
}

void finish_midi_export(RunState& rs) {
  if (!rs.midi->write_files(rs)) throw RunEnd{-1};
  if (rs.midi->outside() > 0) {
    rs.err.printf("\n%d EVENTS OUTSIDE ANY TRACK\n", rs.midi->outside());
  }
}

}  // namespace vek
