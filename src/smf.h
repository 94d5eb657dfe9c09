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

/// Appends v (at most kMaxDelta) in one to four bytes, high groups first.
void put_vlq(std::string& out, uint32_t v);

/// "MThd", length 6, format, track count, division.
void put_header(std::string& out, uint16_t format, uint16_t tracks, uint16_t division);

/// Appends "MTrk", the length of body plus tail, the body and the tail.
void put_track_chunk(std::string& out, const std::string& body, const std::string& tail);

/// Writes the events of one track in time order into a body.
class TrackWriter {
 public:
  /// Continues a body whose last event stands at `tick`.
  explicit TrackWriter(std::string& body, int64_t tick = 0) : out_(body), tick_(tick) {}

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
  void delta(int64_t tick);

  std::string& out_;
  int64_t tick_;
  uint8_t running_ = 0;  ///< status of the last channel message, 0 after a meta event
};

}  // namespace vek::smf
