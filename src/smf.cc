#include "smf.h"

namespace vek::smf {

namespace {

void put_be(std::string& out, uint32_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}

}  // namespace

void put_vlq(std::string& out, uint32_t v) {
  char groups[4];
  int n = 0;
  do {
    groups[n++] = static_cast<char>(v & 0x7F);
    v >>= 7;
  } while (v != 0 && n < 4);
  while (n > 1) out.push_back(static_cast<char>(groups[--n] | 0x80));
  out.push_back(groups[0]);
}

void put_header(std::string& out, uint16_t format, uint16_t tracks, uint16_t division) {
  out.append("MThd", 4);
  put_be(out, 6, 4);
  put_be(out, format, 2);
  put_be(out, tracks, 2);
  put_be(out, division, 2);
}

void put_track_chunk(std::string& out, const std::string& body, const std::string& tail) {
  out.append("MTrk", 4);
  put_be(out, static_cast<uint32_t>(body.size() + tail.size()), 4);
  out.append(body);
  out.append(tail);
}

void TrackWriter::delta(int64_t tick) {
  // A gap longer than a delta can hold is bridged by empty text events, the
  // one event that means nothing to a player.
  while (tick - tick_ > kMaxDelta) {
    put_vlq(out_, static_cast<uint32_t>(kMaxDelta));
    out_.append("\xFF\x01\x00", 3);
    tick_ += kMaxDelta;
    running_ = 0;
  }
  put_vlq(out_, static_cast<uint32_t>(tick - tick_));
  tick_ = tick;
}

void TrackWriter::channel(int64_t tick, uint8_t status, uint8_t d1, uint8_t d2, int size) {
  delta(tick);
  if (status != running_) out_.push_back(static_cast<char>(status));
  running_ = status;
  out_.push_back(static_cast<char>(d1));
  if (size == 3) out_.push_back(static_cast<char>(d2));
}

void TrackWriter::meta(int64_t tick, uint8_t type, const char* data, size_t n) {
  delta(tick);
  out_.push_back('\xFF');
  out_.push_back(static_cast<char>(type));
  put_vlq(out_, static_cast<uint32_t>(n));
  if (n != 0) out_.append(data, n);
  running_ = 0;  // a meta event ends running status
}

}  // namespace vek::smf
