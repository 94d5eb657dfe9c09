/*
 * Turns a MIDI file held in one string into text events, throwing at the first violation it meets.
 * read_smf walks the chunks with one cursor and gives read_track a second one that stops at the
 * end of that chunk, so a track cannot read into the next. read_track keeps the absolute tick and
 * the running status, and passes the payload of a meta event to meta_event for its wording. Both
 * cursors index the same string, so the offset in a failure message counts from the start of the
 * file.
 */
#include "smf_reader.h"

#include <cstdint>

namespace vekfix {

namespace {

// Keeps a reference to the string, which must outlive the cursor. at_ must not pass end_, since
// text subtracts the two as unsigned numbers.
class Bytes {
 public:
  Bytes(const std::string& s, size_t begin, size_t end) : s_(s), at_(begin), end_(end) {}
  bool done() const { return at_ == end_; }
  size_t at() const { return at_; }
  uint8_t byte() {
    if (at_ >= end_) fail("runs past the end of its chunk");
    return static_cast<uint8_t>(s_[at_++]);
  }
  uint32_t be(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | byte();
    return v;
  }
  // Each byte adds its seven low bits and a clear top bit ends the number: 81 48 gives 1 * 128 +
  // 72 = 200.
  uint32_t vlq() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const uint8_t b = byte();
      v = v << 7 | (b & 0x7F);
      if ((b & 0x80) == 0) return v;
    }
    fail("variable-length number longer than four bytes");
  }
  std::string text(size_t n) {
    if (end_ - at_ < n) fail("meta event longer than its chunk");
    std::string t = s_.substr(at_, n);
    at_ += n;
    return t;
  }
  [[noreturn]] void fail(const std::string& why) const {
    throw std::runtime_error("byte " + std::to_string(at_) + ": " + why);
  }

 private:
  const std::string& s_;
  size_t at_, end_;
};

uint8_t data_byte(Bytes& b) {
  const uint8_t v = b.byte();
  if (v & 0x80) b.fail("data byte with its top bit set");
  return v;
}

std::string meta_event(uint8_t type, const std::string& d, Bytes& b) {
  auto bytes_are = [&](size_t n) {
    if (d.size() != n) b.fail("meta event " + std::to_string(type) + " of the wrong length");
  };
  switch (type) {
    case 0x01:
      return "text " + d;
    case 0x03:
      return "name " + d;
    case 0x04:
      return "instrument " + d;
    case 0x06:
      return "marker " + d;
    case 0x2F:
      bytes_are(0);
      return "end";
    case 0x51:
      bytes_are(3);
      // The casts keep bytes from 0x80 up from turning negative where char is signed; 07 A1 20
      // gives 500000.
      return "tempo " +
             std::to_string((uint8_t(d[0]) << 16) | (uint8_t(d[1]) << 8) | uint8_t(d[2]));
    case 0x58: {
      // The second byte is an exponent of two, so 03 02 reads as 3/4.
      bytes_are(4);
      std::string s =
          "time " + std::to_string(uint8_t(d[0])) + "/" + std::to_string(1 << uint8_t(d[1]));
      // The usual 24 and 8 stay out of the text; other values are appended so that a difference
      // shows.
      if (d[2] != 24 || d[3] != 8) {
        s.push_back(' ');
        s.append(std::to_string(d[2]));
        s.push_back(' ');
        s.append(std::to_string(d[3]));
      }
      return s;
    }
    default:
      b.fail("unexpected meta event " + std::to_string(type));
  }
}

std::vector<std::string> read_track(Bytes& b) {
  std::vector<std::string> events;
  uint64_t tick = 0;
  uint8_t running = 0;
  bool ended = false;
  while (!b.done()) {
    if (ended) b.fail("event after the end of track");
    tick += b.vlq();
    uint8_t status = b.byte();
    uint8_t first = 0;
    bool have_first = false;
    // A byte below 0x80 is already the first data byte of a message that reuses the last status,
    // so it is kept for d1 instead of being read again.
    if (status < 0x80) {
      if (running == 0) b.fail("running status with no channel message before it");
      first = status;
      have_first = true;
      status = running;
    }
    std::string what;
    if (status == 0xFF) {
      const uint8_t type = b.byte();
      const uint32_t n = b.vlq();
      what = meta_event(type, b.text(n), b);
      running = 0;  // a meta event ends running status
      ended = type == 0x2F;
    } else if (status >= 0xF0) {
      b.fail("system exclusive or system message in a track");
    } else {
      const int ch = (status & 0x0F) + 1;
      const uint8_t d1 = have_first ? first : data_byte(b);
      const std::string c = std::to_string(ch) + " " + std::to_string(d1);
      switch (status >> 4) {
        case 0x8: {
          const uint8_t v = data_byte(b);
          what = "off " + c;
          if (v != 0) {
            what.push_back(' ');
            what.append(std::to_string(v));
          }
          break;
        }
        case 0x9:
          what = "on " + c + " " + std::to_string(data_byte(b));
          break;
        case 0xB:
          what = "control " + c + " " + std::to_string(data_byte(b));
          break;
        case 0xC:
          what = "program " + c;
          break;
        case 0xE:
          // The low seven bits come first: 00 40 gives 64 * 128 + 0 = 8192.
          what = "bend " + std::to_string(ch) + " " + std::to_string(data_byte(b) * 128 + d1);
          break;
        default:
          b.fail("channel message the export never writes");
      }
      running = status;
    }
    events.push_back(std::to_string(tick) + " " + what);
  }
  if (!ended) b.fail("track without an end of track");
  return events;
}

}  // namespace

SmfFile read_smf(const std::string& s) {
  Bytes all(s, 0, s.size());
  if (all.text(4) != "MThd") all.fail("no MThd");
  if (all.be(4) != 6) all.fail("MThd length is not 6");
  SmfFile f;
  f.format = static_cast<int>(all.be(2));
  const uint32_t count = all.be(2);
  f.division = static_cast<int>(all.be(2));
  while (!all.done()) {
    if (all.text(4) != "MTrk") all.fail("chunk that is not MTrk");
    const uint32_t n = all.be(4);
    if (s.size() - all.at() < n) all.fail("chunk longer than the file");
    Bytes track(s, all.at(), all.at() + n);
    f.tracks.push_back(read_track(track));
    // The track was read through its own cursor, so this one still stands at the start of the
    // chunk's data and has to skip it.
    all.text(n);
  }
  if (f.tracks.size() != count) all.fail("MThd counts " + std::to_string(count) + " tracks");
  return f;
}

}  // namespace vekfix
