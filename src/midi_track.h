// One open MTrk, written as its events come: the dump events as file events,
// the order within a tick (note offs first, then the rest in stream order)
// and the note-off schedule (a note off waits for its tick; a note on a
// pitch still sounding ends it, or drops it when both start at one tick).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "midi_file.h"
#include "midi_start.h"
#include "midi_tables.h"
#include "smf.h"

namespace vek::midi {

/// Track bodies, one after another in large blocks, so that memory grows
/// with what the files hold. The open track is written in place after the
/// finished ones; only a track that outgrows what is left of a block moves,
/// to a new one. Finished bodies never move.
class Arena final : public smf::Room {
 public:
  char* reserve(size_t used, size_t size, char*& end) override;
  void finish(size_t used) override {
    at_ += used;
    left_ -= used;
  }

 private:
  struct Free {
    void operator()(char* block) const;
  };
  std::vector<std::unique_ptr<char[], Free>> blocks_;
  char* at_ = nullptr;
  size_t left_ = 0;
};

class TrackBuilder {
 public:
  bool is_open() const { return file_ != nullptr; }
  FileOut* file() const { return file_; }

  /// Opens an MTrk with a start; the events at time 0 wait until the folding ends.
  void open_with_start(FileOut& file, int channel, const char* label, int voice, int volume,
                       int pan);
  /// Opens an MTrk without a start (UNKNOWN): only its name at 0.
  void open_plain(FileOut& file, int channel, const char* label);
  /// Writes what waits and hands the track to its file.
  void close();

  bool drums() const { return drums_; }
  void set_drums(bool drums) { drums_ = drums; }
  const char* label() const { return start_.label(); }

  // The track's events at dump time t (the sum of its deltas).
  void note(int64_t t, int gate, uint8_t note, uint8_t velocity) {
    if (folding_) end_folding();
    const int64_t on = kTickScale * t;
    at(on);
    const int ch = channel() - 1;
    const uint8_t key = drums_ ? drum_note(note) : note;
    Key& k = keys_[key_index(ch, key)];
    // Every note off still waiting lies after the current tick: the key's
    // last note sounds while its note off waits.
    if (k.generation == generation_ && k.off > on) end_sounding(k, ch, key);
    const int64_t off = gate == 0 ? on + 1 : on + kTickScale * gate;  // gate 0: one file tick
    schedule_off(off, static_cast<uint8_t>(0x80 | ch), key);
    k = {off, on, static_cast<uint32_t>(held_.size()), generation_};
    const uint8_t status = static_cast<uint8_t>(0x90 | ch);
    const uint8_t v = velocity == 0 ? uint8_t{1} : velocity;
    held_.push_back({0, 0, status, key, v, 3});
    writer_->channel(at_, status, key, v, 3);
    ++notes_;
  }
  /// A program event: folded into the start at time 0 before the first note,
  /// else a program change; either way the drum flag follows it.
  void program(int64_t t, int voice);
  /// A channel message of size 2 or 3 on the current channel; kind is its status's high nibble.
  void channel_message(int64_t t, uint8_t kind, uint8_t d1, uint8_t d2, int size) {
    if (folding_ && t != 0) end_folding();
    at(kTickScale * t);
    put({0, 0, static_cast<uint8_t>(kind | (channel() - 1)), d1, d2, static_cast<uint8_t>(size)});
  }
  void meta(int64_t t, uint8_t type, std::string_view text);
  /// A chord's marker, for the conductor at the same tick.
  void marker(int64_t t, std::string_view text);

 private:
  // An event of the current tick: a channel message (size 2 or 3) or a meta
  // event (size 0). Written at once; kept while the tick lasts, so that the
  // tick can be written again when a note off must go before it or a note
  // on is dropped.
  struct Event {
    uint32_t text_at;  ///< meta events: where the data is in text_
    uint32_t text_size;
    uint8_t status;  ///< meta events: the type
    uint8_t d1, d2;
    uint8_t size;  ///< kDropped for a dropped note on
  };
  static constexpr uint8_t kDropped = 0xFF;
  // A note off to come, in the schedule ordered by time, then by the order
  // the notes were scheduled in. A later note on its key takes it out, so
  // the schedule holds at most one per key.
  struct Off {
    int64_t at;
    uint8_t status, note;
  };
  // The last note on each key of the two channels a track can use (its own
  // and 10), valid in the track whose generation it holds.
  struct Key {
    int64_t off;  ///< its note off's time
    int64_t on;
    uint32_t held;  ///< its note on in held_, while on is the current time
    uint32_t generation;
  };
  static size_t key_index(int ch, uint8_t note) {
    return (ch == kDrumChannel - 1 ? 128 : 0) + note;
  }

  int channel() const { return drums_ ? kDrumChannel : channel_; }

  void open(FileOut& file, int channel);
  void end_folding();
  /// Moves the track's time to a file tick: the note offs up to it go first.
  void at(int64_t tick) {
    if (tick != at_) move_to(tick);
  }
  void move_to(int64_t tick) {
    if (rewrite_) rewrite_tick();
    if (off_begin_ != off_end_ && offs_[off_begin_].at <= tick) write_offs_through(tick);
    at_ = tick;
    held_.clear();
    text_.clear();
    mark_ = writer_->mark();
  }
  void put(const Event& e) {
    held_.push_back(e);
    if (!folding_) write(e);
  }
  [[gnu::always_inline]] void write(const Event& e) {
    if (e.size == 0) {
      writer_->meta(at_, e.status, text_.data() + e.text_at, e.text_size);
    } else {
      writer_->channel(at_, e.status, e.d1, e.d2, e.size);
    }
  }
  void schedule_off(int64_t at, uint8_t status, uint8_t note) {
    if (off_end_ == off_room_) make_room_for_off();
    // Nothing before off_begin_ lies after a new note off: those written
    // already lie at or before the current tick, and below them all is a
    // floor earlier than any tick. So the place can be looked for without
    // a bound, and its first steps without a branch: each copies the one
    // before up, and moves on only while that one lies later. The number
    // of steps follows the gates, which no branch predicts.
    Off* p = offs_ + off_end_++;
    for (int step = 0; step < 4; ++step) {
      const Off before = p[-1];
      *p = before;
      p -= before.at > at;
    }
    while (p[-1].at > at) {
      *p = p[-1];
      --p;
    }
    *p = {at, status, note};
  }
  void make_room_for_off();
  [[gnu::always_inline]] void write_offs_through(int64_t tick) {
    const Off* offs = offs_;
    size_t i = off_begin_;
    const size_t end = off_end_;
    for (; i < end && offs[i].at <= tick; ++i) {
      writer_->channel(offs[i].at, offs[i].status, offs[i].note, 0, 3);
    }
    if (i == end) i = off_end_ = 0;  // the schedule starts again at the front
    off_begin_ = i;
  }
  void end_sounding(Key& k, int ch, uint8_t key);
  /// Writes the current tick again from its mark: first the note offs that
  /// later notes put at it, then its events but the dropped notes.
  void rewrite_tick();

  FileOut* file_ = nullptr;
  int channel_ = 1;
  bool drums_ = false;
  bool folding_ = false;  ///< program events at time 0 are still folded into the start
  TrackStart start_;
  Arena arena_;  ///< the tracks' bytes, the open one's at its end
  std::optional<smf::TrackWriter> writer_;
  int64_t at_ = 0;                    ///< the current file tick
  smf::TrackWriter::Mark mark_ = {};  ///< where the current tick's events begin
  int64_t reach_ = 0;                 ///< one tick past the last marker
  std::vector<Event> held_;           ///< the current tick's events
  std::string text_;                  ///< their texts
  std::unique_ptr<Off[]> off_store_;  ///< a floor, then the room of the schedule
  Off* offs_ = nullptr;               ///< the schedule, from off_begin_ to off_end_
  size_t off_begin_ = 0;
  size_t off_end_ = 0;
  size_t off_room_ = 0;
  Key keys_[256] = {};
  uint32_t generation_ = 0;
  bool rewrite_ = false;    ///< the current tick is written again when it ends
  std::vector<Off> ended_;  ///< note offs at the current tick, put by later notes
  int32_t notes_ = 0;
};

}  // namespace vek::midi
