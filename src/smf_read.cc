/*
 * Turns the bytes of a MIDI file into tracks and events in one forward pass. read_file checks the
 * header, then walks the chunks and gives each MTrk chunk to a TrackReader bound to that chunk's
 * range; other chunks are stepped over by their length. Events keep offsets into the caller's
 * bytes instead of copies of their data. The first fault throws a ReadError through fail, so a
 * partly read File is never returned.
 */
#include "smf_read.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace vek::smf {

namespace {

// fault can be noreturn only because this is, and vlq relies on that to end without a return
// value.
[[noreturn]] void fail(ReadError::Fault fault, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));

void fail(ReadError::Fault fault, const char* fmt, ...) {
  // vsnprintf cuts a longer message to 159 characters; reason then holds its own copy.
  char text[160];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  throw ReadError{fault, text};
}

constexpr ReadError::Fault kDamaged = ReadError::Fault::kDamaged;
constexpr ReadError::Fault kUnsupported = ReadError::Fault::kUnsupported;

// Most significant byte first: 01 E0 gives 480. With n above 4 the leading bytes would be shifted
// out.
uint32_t be(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

// One MTrk chunk's bytes, read forward; every take is checked against the
// chunk's end.
class TrackReader {
 public:
  // begin and end are offsets in the whole file, so fault positions and Event::data need no
  // conversion.
  TrackReader(const uint8_t* file, size_t begin, size_t end, int number)
      : file_(file), at_(begin), end_(end), number_(number) {}

  void read(Track& track) {
    // Most events take three or four bytes; a guess that spares most regrowth.
    track.events.reserve((end_ - at_) / 4);
    int64_t tick = 0;
    uint8_t running = 0;
    while (at_ < end_) {
      // The sum is kept in 64 bits: single deltas stay below 2^28, but a track's total may pass 32
      // bits.
      tick += vlq();
      const size_t event_at = at_;
      uint8_t status = byte();
      Event e{tick, 0, 0, 0, 0, 0};
      if (status < 0x80) {
        // A data byte first: running status, the byte being the message's first.
        if (running == 0) fault(event_at, "a data byte without a status byte before it");
        // After 90 3C 64, the bytes 00 3E 64 are a delta of 0 and a second 90 message; 3E is
        // already taken as d1, so at most one byte is left to read.
        e.status = running;
        e.d1 = status;
        if (data_bytes(running) == 2) e.d2 = data_byte();
      } else if (status < 0xF0) {
        running = status;
        e.status = status;
        e.d1 = data_byte();
        if (data_bytes(status) == 2) e.d2 = data_byte();
      } else if (status == 0xFF) {
        e.status = status;
        e.d1 = byte();
        take_data(e);
        // Running status goes on after a meta or system exclusive event:
        // some writers rely on it, and no reading of such a file is ambiguous.
        if (e.d1 == 0x2F) {
          // Returning here skips the push_back below. read_file finds the next chunk from the
          // length, not from where this reader stopped.
          track.end = tick;
          return;  // whatever follows the end of track is no part of it
        }
      } else if (status == 0xF0 || status == 0xF7) {
        e.status = status;
        take_data(e);
      } else {
        // F1 to F6 and F8 to FE end up here.
        char what[48];
        std::snprintf(what, sizeof what, "the status byte %02X, which no event can have", status);
        fault(event_at, what);
      }
      track.events.push_back(e);
    }
    track.end = tick;
  }

 private:
  static int data_bytes(uint8_t status) {
    const uint8_t kind = status >> 4;
    return kind == 0xC || kind == 0xD ? 1 : 2;
  }

  [[noreturn]] void fault(size_t at, const char* what) {
    fail(kDamaged, "track %d: %s at byte %llu", number_, what, static_cast<unsigned long long>(at));
  }

  uint8_t byte() {
    if (at_ >= end_) fault(at_, "an event cut short by the end of its chunk");
    return file_[at_++];
  }

  uint8_t data_byte() {
    // Taken before byte() moves at_, so the message names the offending byte.
    const size_t at = at_;
    const uint8_t b = byte();
    if (b >= 0x80) fault(at, "a status byte where a data byte belongs");
    return b;
  }

  // Seven bits a byte, high group first, the top bit set on all but the last: 81 48 gives 1 * 128
  // + 72 = 200.
  uint32_t vlq() {
    const size_t at = at_;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const uint8_t b = byte();
      v = v << 7 | (b & 0x7F);
      if ((b & 0x80) == 0) return v;
    }
    fault(at, "a variable-length number longer than four bytes");
  }

  void take_data(Event& e) {
    const uint32_t n = vlq();
    // Compared with what is left, before at_ moves: at_ never passes end_, so the subtraction
    // cannot wrap.
    if (n > end_ - at_) fault(at_, "an event cut short by the end of its chunk");
    // Fits in 32 bits because read_file refuses files above kMaxFileSize.
    e.data = static_cast<uint32_t>(at_);
    e.size = n;
    at_ += n;
  }

  const uint8_t* file_;
  size_t at_;
  size_t end_;
  int number_;
};

}  // namespace

File read_file(const uint8_t* bytes, size_t size) {
  if (size > kMaxFileSize) fail(kUnsupported, "larger than 64 MB");
  // The size test must come first: memcmp and the length field need these 8 bytes.
  if (size < 8 || std::memcmp(bytes, "MThd", 4) != 0) fail(kDamaged, "no MThd chunk at its start");
  const uint32_t header_size = be(bytes + 4, 4);
  if (header_size < 6) fail(kDamaged, "an MThd chunk of %u bytes, fewer than 6", header_size);
  if (header_size > size - 8) fail(kDamaged, "cut short in its MThd chunk");
  File f;
  f.bytes = bytes;
  f.format = static_cast<int>(be(bytes + 8, 2));
  const uint32_t counted = be(bytes + 10, 2);
  const uint32_t division = be(bytes + 12, 2);
  if (f.format > 1) fail(kUnsupported, "format %d", f.format);
  if (division & 0x8000) fail(kUnsupported, "time in SMPTE frames");
  if (division == 0) fail(kDamaged, "a division of 0 ticks per quarter note");
  f.division = static_cast<int>(division);

  // A header longer than 6 bytes is accepted and its extra bytes skipped.
  size_t at = 8 + size_t{header_size};
  while (at < size) {
    if (size - at < 8)
      fail(kDamaged, "cut short in the chunk header at byte %llu",
           static_cast<unsigned long long>(at));
    const uint8_t* chunk = bytes + at;
    const uint32_t length = be(chunk + 4, 4);
    // At least 8 bytes are left here, so the subtraction cannot wrap; skipped chunks are checked
    // too.
    if (length > size - at - 8)
      fail(kDamaged, "cut short in the chunk at byte %llu", static_cast<unsigned long long>(at));
    if (std::memcmp(chunk, "MTrk", 4) == 0) {
      f.tracks.emplace_back();
      // The track is added first, so the size is its number, counted from 1.
      TrackReader(bytes, at + 8, at + 8 + length, static_cast<int>(f.tracks.size()))
          .read(f.tracks.back());
    }
    at += 8 + size_t{length};
  }
  // More tracks than the header counts are accepted; only fewer are a fault.
  if (f.tracks.size() < counted) {
    fail(kDamaged, "cut short: its header counts %u MTrk chunks, it holds %llu", counted,
         static_cast<unsigned long long>(f.tracks.size()));
  }
  if (f.format == 0 && f.tracks.size() > 1) {
    fail(kUnsupported, "format 0 with %llu MTrk chunks",
         static_cast<unsigned long long>(f.tracks.size()));
  }
  return f;
}

}  // namespace vek::smf
