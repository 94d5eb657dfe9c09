// The bytes of a Standard MIDI File: the header chunk, track chunks, delta
// times as variable-length numbers, channel messages with running status and
// meta events. Knows nothing of dumps; the MIDI export decides what goes in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vek::smf {

/// The largest delta time a variable-length number of four bytes can hold.
constexpr int64_t kMaxDelta = 0x0FFFFFFF;

/// "MThd", length 6, format, track count, division.
void put_header(std::string& out, uint16_t format, uint16_t tracks, uint16_t division);

/// "MTrk" and the length of the chunk's data, which follows it.
void put_track_header(std::string& out, size_t length);

/// The memory a TrackWriter fills: one run of bytes that can be made longer.
class Room {
 public:
  /// The run with room for at least `size` bytes, its first `used` bytes
  /// kept (it may move); sets `end` to the end of the room.
  virtual char* reserve(size_t used, size_t size, char*& end) = 0;
  /// The writer is done; the run holds `used` bytes and no longer moves.
  virtual void finish(size_t used) = 0;

 protected:
  ~Room() = default;
};

/// Writes the events of one track in time order at the end of a body. The
/// body has spare room at its end while the writer works; it is cut to what
/// was written when the writer goes.
class TrackWriter {
 public:
  /// Continues a body whose last event stands at `tick` and whose running
  /// status is `running` (0: none); `expected` is a guess at the bytes to come.
  explicit TrackWriter(std::string& body, int64_t tick = 0, size_t expected = 64,
                       uint8_t running = 0);
  /// Writes a track from its start into room.
  TrackWriter(Room& room, size_t expected);
  ~TrackWriter();
  TrackWriter(const TrackWriter&) = delete;
  TrackWriter& operator=(const TrackWriter&) = delete;

  /// A channel message of two or three bytes (status, then one or two data
  /// bytes). Inline: notes are most of what a track holds.
  [[gnu::always_inline]] void channel(int64_t tick, uint8_t status, uint8_t d1, uint8_t d2,
                                      int size) {
    room(8);
    // Deltas of one or two bytes and the status byte are written without
    // branches: which of them a note needs follows the music, not a pattern.
    // The bytes go through a local pointer: a store through a char pointer
    // may alias any member, which would make the compiler reload them all.
    const uint64_t v = static_cast<uint64_t>(tick - tick_);
    if (v >= 0x4000) {
      delta(tick);
      room(3);
    }
    char* p = p_;
    if (v < 0x4000) {
      const bool two = v >= 0x80;
      p[0] = static_cast<char>(two ? (0x80 | v >> 7) : v);
      p[1] = static_cast<char>(v & 0x7F);
      p += 1 + two;
      tick_ = tick;
    }
    const bool new_status = status != running_;
    running_ = status;
    *p = static_cast<char>(status);
    p += new_status;
    p[0] = static_cast<char>(d1);
    p[1] = static_cast<char>(d2);
    p_ = p + size - 1;
  }
  void meta(int64_t tick, uint8_t type, const char* data, size_t n);
  void meta(int64_t tick, uint8_t type, const std::string& text) {
    meta(tick, type, text.data(), text.size());
  }
  /// FF 2F at tick.
  void end(int64_t tick) { meta(tick, 0x2F, nullptr, 0); }

  int64_t tick() const { return tick_; }
  uint8_t running() const { return running_; }

  /// Where the writer stands, to come back to.
  struct Mark {
    size_t used;
    int64_t tick;
    uint8_t running;
  };
  Mark mark() const { return {size(), tick_, running_}; }
  /// Forgets what was written after the mark.
  void rewind(const Mark& m) {
    p_ = begin_ + m.used;
    tick_ = m.tick;
    running_ = m.running;
  }
  /// The bytes written so far.
  const char* data() const { return begin_; }
  size_t size() const { return static_cast<size_t>(p_ - begin_); }

 private:
  /// Room for n more bytes at p_.
  void room(size_t n) {
    if (static_cast<size_t>(end_ - p_) < n) grow(n);
  }
  void grow(size_t n);
  void delta(int64_t tick);

  class StringRoom final : public Room {
   public:
    explicit StringRoom(std::string& s) : s_(s) {}
    char* reserve(size_t used, size_t size, char*& end) override;
    void finish(size_t used) override { s_.resize(used); }

   private:
    std::string& s_;
  };

  std::optional<StringRoom> string_room_;  ///< when the writer continues a string
  Room* room_;
  char* begin_;
  char* p_;
  char* end_;
  int64_t tick_;
  uint8_t running_ = 0;  ///< status of the last channel message, 0 after a meta event
};

}  // namespace vek::smf
