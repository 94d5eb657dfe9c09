/*
 * Builds synthetic bulk dumps byte by byte for tests. An EventStream collects unpacked event bytes
 * and remembers where patterns and tracks begin; data() then works out the track pointers. Those
 * bytes are cut into blocks of 256, split into nibbles and wrapped by DumpBuilder into messages
 * with header and checksum. A pattern has to be opened before its tracks, because each pointer is
 * stored relative to the latest pattern header.
 */
#include "fixture.h"

#include <stdexcept>

namespace vekfix {

namespace {

constexpr size_t kDataPerBlock = 256;

uint8_t nibble_char(int v, Nibbles form) {
  if (form == Nibbles::kRaw) return static_cast<uint8_t>(v);
  return static_cast<uint8_t>(v < 10 ? '0' + v : 'A' + v - 10);
}

}  // namespace

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void append(Bytes& a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
}

size_t payload_size(const std::string& type) {
  return type == "SQ" ? 332 : 512;
}

// The first two bytes count the ten characters that follow plus the payload, high seven bits
// first: 02 56 is 2 * 128 + 86 = 342 = 10 + 332, and 04 0A is 522 = 10 + 512. A change in
// payload_size() therefore needs one here.
Bytes block_header(const std::string& type) {
  Bytes h;
  h.reserve(12);
  h.push_back(type == "SQ" ? 0x02 : 0x04);
  h.push_back(type == "SQ" ? 0x56 : 0x0A);
  for (char c : std::string("LM  0018") + type) h.push_back(static_cast<uint8_t>(c));
  return h;
}

uint8_t checksum(const Bytes& header, const Bytes& payload) {
  unsigned sum = 0;
  for (size_t i = 2; i < header.size(); ++i) sum += header[i];
  for (uint8_t b : payload) sum += b;
  // The outer modulo turns 128 into 0 when the sum is already a multiple of 128. A sum of 300
  // leaves 44 and gives 84, and 384 is 3 * 128.
  return static_cast<uint8_t>((128 - sum % 128) % 128);
}

Bytes make_message(const Message& m) {
  Bytes out = {0xF0, 0x43, m.device, m.format};
  out = out + block_header(m.type);
  Bytes payload = m.payload;
  // Resizing comes before the checksum so that the padding is summed too; a payload longer than
  // the type's size is cut.
  payload.resize(payload_size(m.type), 0);
  out = out + payload;
  out.push_back(m.checksum.value_or(checksum(block_header(m.type), payload)));
  if (m.end_byte) out.push_back(0xF7);
  return out;
}

Bytes song_header_payload(const SongHeader& h, size_t size) {
  Bytes p;
  p.reserve(512);
  Nibbles form = h.ascii_tempo ? Nibbles::kAscii : Nibbles::kRaw;
  p.push_back(nibble_char(h.tempo >> 4, form));
  p.push_back(nibble_char(h.tempo & 15, form));
  p.insert(p.end(), h.voices.begin(), h.voices.end());
  p.insert(p.end(), h.pitch_bend.begin(), h.pitch_bend.end());
  p.insert(p.end(), h.volume.begin(), h.volume.end());
  p.insert(p.end(), h.pan.begin(), h.pan.end());
  p.insert(p.end(), h.measures.begin(), h.measures.end());
  // The fields take 2 + 8 + 7 + 8 + 8 + 299 = 332 bytes, so a smaller size cuts into the measures.
  p.resize(size, 0);
  return p;
}

Bytes setup_payload(const SetupBlock& s) {
  Bytes p;
  p.reserve(512);
  p.push_back(s.click_low);
  p.push_back(s.click_high);
  p.insert(p.end(), s.fields.begin(), s.fields.end());
  p.insert(p.end(), s.sequence.begin(), s.sequence.end());
  if (s.end_marker != 0) p.push_back(s.end_marker);
  // Eleven bytes precede the sequence, so up to 500 entries leave room for the end marker.
  p.resize(512, 0);
  return p;
}

EventStream& EventStream::raw(std::initializer_list<uint8_t> bytes) {
  data_.insert(data_.end(), bytes.begin(), bytes.end());
  return *this;
}

EventStream& EventStream::raw(const Bytes& bytes) {
  data_.insert(data_.end(), bytes.begin(), bytes.end());
  return *this;
}

EventStream& EventStream::pattern(const PatternHeader& h) {
  // Eight characters put the four pointer slots at offset 13 of the header, where data() writes
  // them.
  if (h.name.size() != 8) throw std::invalid_argument("pattern name must have 8 characters");
  current_header_ = data_.size();
  data_.push_back(0xF3);
  data_.push_back(h.number);
  data_.push_back(h.beat_num);
  data_.push_back(h.beat_den);
  data_.push_back(h.bars);
  data_.insert(data_.end(), h.name.begin(), h.name.end());
  for (int t = 0; t < 4; ++t) raw({0xFE, 0xFE});
  data_.insert(data_.end(), h.voices.begin(), h.voices.end());
  data_.insert(data_.end(), h.unknown.begin(), h.unknown.end());
  data_.push_back(h.tempo);
  return *this;
}

EventStream& EventStream::track(int t) {
  return skewed_track(t, 0);
}

EventStream& EventStream::skewed_track(int t, int skew) {
  if (current_header_ == SIZE_MAX) throw std::logic_error("track() before pattern()");
  // Recorded before the F0 is appended, so start_at is the index of that F0. The track must be 0
  // to 3, as data() turns it into a slot offset.
  pointers_.push_back({current_header_, data_.size(), t, skew});
  return raw({0xF0, 0x00});
}

EventStream& EventStream::fill_to(size_t index) {
  if (index < data_.size()) throw std::logic_error("fill_to() behind the end");
  data_.resize(index, 0xF8);
  return *this;
}

// Patches a copy, so the stream can still grow afterwards. If a track is opened twice in one
// pattern, the later start wins.
Bytes EventStream::data() const {
  Bytes d = data_;
  for (const Pointer& p : pointers_) {
    // Positions grow by 17 raw bytes per block boundary but track starts only
    // by 13: two data bytes more per boundary crossed. An F0 cut off by the end
    // of a block is rendered at the first byte of the next.
    size_t start = p.start_at % kDataPerBlock == kDataPerBlock - 1 ? p.start_at + 1 : p.start_at;
    // Counts block edges between the two positions, not whole blocks of distance. With the header
    // at 0, a start at 300 crosses one and gives 302, stored as 01 2E; a start at 255 moves to 256
    // and gives 258.
    size_t boundaries = start / kDataPerBlock - p.header_at / kDataPerBlock;
    long v = static_cast<long>(start - p.header_at + 2 * boundaries) + p.skew;
    size_t at = p.header_at + 13 + 2 * static_cast<size_t>(p.track);
    d[at] = static_cast<uint8_t>(v >> 8);
    d[at + 1] = static_cast<uint8_t>(v);
  }
  return d;
}

Bytes nibble_pairs(const Bytes& data, Nibbles form) {
  Bytes raw;
  raw.reserve(2 * data.size());
  for (uint8_t b : data) {
    raw.push_back(nibble_char(b >> 4, form));
    raw.push_back(nibble_char(b & 15, form));
  }
  return raw;
}

std::vector<Bytes> sequence_payloads(const Bytes& data, Nibbles form) {
  std::vector<Bytes> blocks;
  for (size_t at = 0; at < data.size(); at += kDataPerBlock) {
    Bytes chunk(data.begin() + static_cast<long>(at),
                data.begin() + static_cast<long>(std::min(at + kDataPerBlock, data.size())));
    // Only the last chunk can be short: 300 data bytes make two blocks, the second with 44 of them
    // and 212 F8. Empty data makes no block.
    chunk.resize(kDataPerBlock, 0xF8);
    blocks.push_back(nibble_pairs(chunk, form));
  }
  return blocks;
}

// Uses the device and format in m itself; the values set by form() reach only messages made
// through block().
DumpBuilder& DumpBuilder::message(const Message& m) {
  append(bytes_, make_message(m));
  return *this;
}

DumpBuilder& DumpBuilder::form(uint8_t device, uint8_t format) {
  device_ = device;
  format_ = format;
  return *this;
}

DumpBuilder& DumpBuilder::block(const std::string& type, const Bytes& payload) {
  Message m;
  m.device = device_;
  m.format = format_;
  m.type = type;
  m.payload = payload;
  return message(m);
}

DumpBuilder& DumpBuilder::song_headers_and_setup(const SongHeader& first, const SetupBlock& setup) {
  block("SS", song_header_payload(first));
  SongHeader empty;
  empty.voices = {31, 31, 31, 31, 31, 31, 31, 31};
  for (int song = 2; song <= 8; ++song) block("SS", song_header_payload(empty));
  return block("SS", setup_payload(setup));
}

DumpBuilder& DumpBuilder::sequence(const EventStream& events, Nibbles form,
                                   const std::string& type) {
  for (const Bytes& payload : sequence_payloads(events.data(), form)) block(type, payload);
  return *this;
}

DumpBuilder& DumpBuilder::tail(const Bytes& bytes) {
  append(bytes_, bytes);
  return *this;
}

}  // namespace vekfix
