#include "smf.h"

#include <algorithm>
#include <cstring>

namespace vek::smf {

namespace {

void put_be(std::string& out, uint32_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}

// Writes v (at most kMaxDelta) in one to four bytes at p; returns the end.
char* put_vlq_at(char* p, uint32_t v) {
  char groups[4];
  int n = 0;
  do {
    groups[n++] = static_cast<char>(v & 0x7F);
    v >>= 7;
  } while (v != 0 && n < 4);
  while (n > 1) *p++ = static_cast<char>(groups[--n] | 0x80);
  *p++ = groups[0];
  return p;
}

}  // namespace

void put_header(std::string& out, uint16_t format, uint16_t tracks, uint16_t division) {
  out.append("MThd", 4);
  put_be(out, 6, 4);
  put_be(out, format, 2);
  put_be(out, tracks, 2);
  put_be(out, division, 2);
}

void put_track_header(std::string& out, size_t length) {
  out.append("MTrk", 4);
  put_be(out, static_cast<uint32_t>(length), 4);
}

char* TrackWriter::StringRoom::reserve(size_t used, size_t size, char*& end) {
  s_.resize(std::max(used, size));
  end = s_.data() + s_.size();
  return s_.data();
}

TrackWriter::TrackWriter(std::string& body, int64_t tick, size_t expected, uint8_t running)
    : string_room_(std::in_place, body), room_(&*string_room_), tick_(tick), running_(running) {
  const size_t used = body.size();
  begin_ = room_->reserve(used, used + expected, end_);
  p_ = begin_ + used;
}

TrackWriter::TrackWriter(Room& room, size_t expected) : room_(&room), tick_(0) {
  begin_ = room_->reserve(0, expected, end_);
  p_ = begin_;
}

TrackWriter::~TrackWriter() {
  room_->finish(size());
}

void TrackWriter::grow(size_t n) {
  const size_t used = size();
  begin_ = room_->reserve(used, 2 * static_cast<size_t>(end_ - begin_) + n, end_);
  p_ = begin_ + used;
}

void TrackWriter::delta(int64_t tick) {
  // A gap longer than a delta can hold is bridged by empty text events, the
  // one event that means nothing to a player.
  while (tick - tick_ > kMaxDelta) {
    room(7);
    std::memcpy(p_, "\xFF\xFF\xFF\x7F\xFF\x01\x00", 7);
    p_ += 7;
    tick_ += kMaxDelta;
    running_ = 0;
  }
  const uint32_t v = static_cast<uint32_t>(tick - tick_);
  tick_ = tick;
  room(4);
  if (v < 0x80) {
    *p_++ = static_cast<char>(v);  // the common case: a short step or none
  } else {
    p_ = put_vlq_at(p_, v);
  }
}

void TrackWriter::meta(int64_t tick, uint8_t type, const char* data, size_t n) {
  delta(tick);
  room(6 + n);
  *p_++ = '\xFF';
  *p_++ = static_cast<char>(type);
  p_ = put_vlq_at(p_, static_cast<uint32_t>(n));
  if (n != 0) std::memcpy(p_, data, n);
  p_ += n;
  running_ = 0;  // a meta event ends running status
}

}  // namespace vek::smf
