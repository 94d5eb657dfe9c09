// The bytes of a dump as the device sends it, from the values a document
// gives: the sequence stream with its track pointers, F8 bytes and deltas,
// every event in the form the one table of events describes, and around the
// stream the blocks, nibble pairs, count bytes and checksums.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "event_forms.h"

namespace vek::encode {

/// Data bytes in one sequence block (512 raw bytes, two per data byte).
inline constexpr uint64_t kDataPerBlock = 256;
/// The largest dump written: 64 MB.
inline constexpr uint64_t kMaxDumpBytes = 67108864;
/// Bytes of one message with a 512-byte payload (SS, HQ) and a 332-byte one (SQ).
inline constexpr uint64_t kLongMessage = 4 + 12 + 512 + 1 + 1;
inline constexpr uint64_t kShortMessage = 4 + 12 + 332 + 1 + 1;
/// The most data bytes a dump within the limit can hold; beyond them the
/// stream is only counted.
inline constexpr uint64_t kMaxSequenceBytes = (kMaxDumpBytes / kLongMessage + 1) * kDataPerBlock;
/// The most song header blocks a dump within the limit can hold.
inline constexpr uint64_t kMaxSongBlocks = kMaxDumpBytes / kShortMessage + 1;
/// The largest track pointer that is not the empty one (FE FE).
inline constexpr int64_t kMaxTrackPointer = 0xFEFD;
/// Where a pattern header's track pointers lie, and the one of an empty track.
inline constexpr int kPointersAt = 13;
inline constexpr uint8_t kEmptyPointerByte = 0xFE;

/// The bytes of an event of `kind` whose fields hold `values` (in the order
/// of the kind's fields): `found` (found_n bytes; none when 0) while they
/// decode to the values, a changed value put into its field's bits where the
/// form found holds it; else the shortest form with every other bit 0.
/// Writes up to 4 bytes at out and returns how many; 0 when `found` are not
/// the bytes of an event of that kind. Each value must lie in its field's
/// document range.
int event_bytes(events::Kind kind, const int32_t* values, const uint8_t* found, int found_n,
                uint8_t* out);

/// The status byte of a kind's (first) form.
uint8_t status_of(events::Kind kind);

/// The track pointer by which the listing recognises a track start at data
/// byte f0_at of the stream, in a pattern whose header is at header_at: the
/// distance in data bytes, plus 2 for every block boundary between them, an
/// F0 that is the last data byte of its block counted from the next block's
/// first data byte.
inline int64_t track_pointer(uint64_t header_at, uint64_t f0_at) {
  const uint64_t start = f0_at % kDataPerBlock == kDataPerBlock - 1 ? f0_at + 1 : f0_at;
  return static_cast<int64_t>(start - header_at) +
         2 * static_cast<int64_t>(start / kDataPerBlock - header_at / kDataPerBlock);
}

/// The data bytes of the sequence stream, in order. Kept up to
/// kMaxSequenceBytes; a stream that grows past them is only counted from
/// there on (its dump is refused for its size), so that a document asking
/// for gigabytes of F8 bytes or deltas costs no memory.
class SequenceStream {
 public:
  uint64_t size() const { return size_; }
  /// True while every byte is held (the size is within kMaxSequenceBytes).
  bool kept() const { return size_ <= kMaxSequenceBytes; }
  const uint8_t* data() const { return data_.get(); }

  void put(const uint8_t* b, size_t n) {
    if (size_ + n <= held_capacity_) {
      for (size_t i = 0; i < n; ++i) data_[size_ + i] = b[i];
      size_ += n;
      return;
    }
    put_slow(b, n);
  }
  void put(uint8_t b) { put(&b, 1); }
  /// n F8 bytes.
  void put_f8(uint64_t n);
  /// The fewest deltas that give `ticks`: deltas of 4095, then one of the rest.
  void put_ticks(uint64_t ticks);
  /// Replaces a byte already put (nothing once it is no longer held).
  void set(uint64_t at, uint8_t b) {
    if (at < size_ && kept()) data_[at] = b;
  }

  /// Where a pattern header would start in the last 31 data bytes of a
  /// block, F8 bytes up to the block's end; returns how many.
  int make_room_for_header();
  /// The end of the stream: an unfinished event (n bytes, none when 0) at
  /// the very end of its block with F8 bytes before it where needed, then
  /// `padding` F8 bytes when that fills the last block exactly, else the
  /// fewest that fill it.
  void finish(uint64_t padding, const uint8_t* unfinished, int n);

 private:
  void put_slow(const uint8_t* b, size_t n);
  /// Room for n more bytes to write; false for none, or once the stream is
  /// past what is kept.
  bool reserve(uint64_t n);

  std::unique_ptr<uint8_t[]> data_;
  uint64_t size_ = 0;
  uint64_t held_capacity_ = 0;
};

/// A track's time as a document gives it: deltas are held until the next
/// event, whose "at" tells whether they stand as listed.
class TrackClock {
 public:
  void start() {
    time_ = 0;
    held_.clear();
    held_ticks_ = 0;
  }
  /// A delta event's bytes and ticks.
  void hold_delta(const uint8_t* b, int n, int32_t ticks) {
    held_.insert(held_.end(), b, b + n);
    held_ticks_ += ticks;
  }
  /// Puts what comes before an event (or the track end) at `at`: the held
  /// deltas when they give that time, else the fewest deltas that do. False,
  /// and nothing put, when `at` lies before the time reached.
  bool reach(SequenceStream& s, int64_t at);
  /// The time of the last event reached.
  int64_t time() const { return time_; }

 private:
  int64_t time_ = 0;
  std::vector<uint8_t> held_;
  int64_t held_ticks_ = 0;
};

/// A song header payload: the tempo's value in byte 0 (written as a nibble
/// pair), the stored bytes from byte 2 on.
using Payload = std::array<uint8_t, 512>;

/// Everything of a dump but its framing.
struct DumpParts {
  bool song_data = false;  ///< "SQ" song headers and "HQ" sequence blocks, else all "SS"
  uint8_t device = 0;
  uint8_t format = 0x7E;
  bool ascii = false;          ///< nibble pairs as the characters 0-9 and A-F, else as 00-0F
  std::vector<Payload> songs;  ///< at most kMaxSongBlocks kept
  uint64_t song_count = 0;     ///< the song header blocks, kept or not
  bool has_setup = false;
  Payload setup{};
  SequenceStream sequence;
};

uint64_t sequence_blocks(const DumpParts& p);
uint64_t block_count(const DumpParts& p);
/// The dump's size in bytes, each block its own message.
uint64_t dump_size(const DumpParts& p);

/// Whether the listing, reading the dump, would take the track start of
/// pattern track `track` at data byte start_at for the start of an earlier
/// track whose pointer is empty (`empty_before` has bit t for each such track
/// t): the entry of an empty track grows by 13 at every block header and can
/// meet a track start's position.
bool read_as_empty_track(const DumpParts& p, uint64_t header_at, uint64_t start_at,
                         unsigned empty_before);

/// The whole dump; dump_size(p) must be within kMaxDumpBytes.
void assemble_dump(const DumpParts& p, std::string& out);

}  // namespace vek::encode
