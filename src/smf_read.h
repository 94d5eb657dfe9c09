// Reading a Standard MIDI File: its chunks, delta times, running status,
// channel messages, system exclusive and meta events. Every length is checked
// against the end of its chunk before a byte of it is taken, so that a damaged
// file is told apart from a whole one and nothing past its end is read. Knows
// nothing of dumps; the import decides what the events become.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vek::smf {

/// The largest file the reader takes; a song or pattern of the device is a
/// few kilobytes, and the written dump may not pass 64 MB either.
constexpr size_t kMaxFileSize = size_t{64} << 20;

/// Why a file was not read: it is no Standard MIDI File (or one cut short),
/// or one of a kind the reader does not take (format 2, SMPTE time).
struct ReadError {
  enum class Fault : uint8_t { kDamaged, kUnsupported } fault;
  std::string reason;
};

/// One event of a track, in the order of the file.
struct Event {
  int64_t tick;    ///< from the track's start, in the file's division
  uint32_t data;   ///< meta and system exclusive events: where their bytes begin in the file
  uint32_t size;   ///< and how many there are
  uint8_t status;  ///< a channel message's status (running status resolved), F0, F7 or FF
  uint8_t d1;      ///< a channel message's first data byte; a meta event's type
  uint8_t d2;      ///< a channel message's second data byte (0 for one of one)

  bool is_channel() const { return status < 0xF0; }
  bool is_meta(uint8_t type) const { return status == 0xFF && d1 == type; }
  int channel() const { return (status & 0x0F) + 1; }  ///< 1 to 16
  uint8_t kind() const { return status >> 4; }         ///< 8 to E for a channel message
};

struct Track {
  std::vector<Event> events;  ///< without its end of track
  int64_t end = 0;            ///< the tick of its end of track (of its last event when it has none)
};

struct File {
  int format = 0;
  int division = 0;           ///< ticks per quarter note
  std::vector<Track> tracks;  ///< the MTrk chunks in file order; other chunks are skipped
  const uint8_t* bytes = nullptr;

  /// The bytes of a meta or system exclusive event.
  std::string_view data(const Event& e) const {
    return {reinterpret_cast<const char*>(bytes) + e.data, e.size};
  }
};

/// Reads the whole file, which must outlive the result; throws ReadError.
File read_file(const uint8_t* bytes, size_t size);

}  // namespace vek::smf
