// The bytes of a Standard MIDI File: the header chunk, track chunks, delta
// times as variable-length numbers, channel messages with running status and
// meta events. Knows nothing of dumps; the MIDI export decides what goes in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vek::smf {

/// The largest delta time a variable-length number of four bytes can hold.
constexpr int64_t kMaxDelta = 0x0FFFFFFF;

/// "MThd", length 6, format, track count, division.
void put_header(std::string& out, uint16_t format, uint16_t tracks, uint16_t division);

/// Appends "MTrk", the length of body plus tail, the body and the tail.
void put_track_chunk(std::string& out, const std::string& body, const std::string& tail);

/// Writes the events of one track in time order at the end of a body. The
/// body has spare room at its end while the writer works; it is cut to what
/// was written when the writer goes.
class TrackWriter {
 public:
  /// Continues a body whose last event stands at `tick`; `expected` is a
  /// guess at the bytes to come.
  explicit TrackWriter(std::string& body, int64_t tick = 0, size_t expected = 64);
  ~TrackWriter();
  TrackWriter(const TrackWriter&) = delete;
  TrackWriter& operator=(const TrackWriter&) = delete;

  /// A channel message of two or three bytes (status, then one or two data bytes).
  void channel(int64_t tick, uint8_t status, uint8_t d1, uint8_t d2, int size);
  void meta(int64_t tick, uint8_t type, const char* data, size_t n);
  void meta(int64_t tick, uint8_t type, const std::string& text) {
    meta(tick, type, text.data(), text.size());
  }
  /// FF 2F at tick.
  void end(int64_t tick) { meta(tick, 0x2F, nullptr, 0); }

  int64_t tick() const { return tick_; }

 private:
  /// Room for n more bytes at p_.
  void room(size_t n) {
    if (static_cast<size_t>(end_ - p_) < n) grow(n);
  }
  void grow(size_t n);
  void delta(int64_t tick);

  std::string& out_;
  char* p_;
  char* end_;
  int64_t tick_;
  uint8_t running_ = 0;  ///< status of the last channel message, 0 after a meta event
};

}  // namespace vek::smf
