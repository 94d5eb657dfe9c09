/*
 * Turns the parts of a dump into the bytes of its messages. Events take the bytes found for them
 * or their shortest form and go into the sequence stream, where a track's clock puts the deltas
 * due before each. Finishing the stream fills it to whole blocks, and only then can the assembly
 * frame songs, setup and sequence, in that order. The stream goes on counting bytes it no longer
 * holds, so the dump's size stays exact and can be checked before anything is assembled.
 */
#include "dump_encoder.h"

#include <cstring>
#include <string_view>

namespace vek::encode {

namespace {

using events::Field;
using events::Form;
using events::Kind;

constexpr uint8_t kF8 = 0xF8;
constexpr int32_t kLongestDelta = 4095;

// The fixed text of every block header and the count bytes of each size.
constexpr char kBlockText[] = "LM  0018";

// The bytes of the shortest form of a kind for values within their ranges.
int shortest_bytes(Kind kind, const int32_t* values, uint8_t* out) {
  const Form* form = events::shortest_form(kind, values);
  if (form == nullptr) form = &first_form(kind);  // not reached for values in range
  out[0] = form->first;
  // Cleared before the fields are encoded, so that bits no field covers come out as 0.
  for (int i = 1; i < form->length && i < 4; ++i) out[i] = 0;
  for (int i = 0; i < form->field_count; ++i) form->fields[i].encode(out, values[i]);
  return form->length;
}

}  // namespace

uint8_t status_of(Kind kind) {
  return first_form(kind).first;
}

int event_bytes(Kind kind, const int32_t* values, const uint8_t* found, int found_n, uint8_t* out) {
  if (found_n == 0) return shortest_bytes(kind, values, out);
  const Form* form = events::form_of(found[0]);
  if (form == nullptr || form->kind != kind || form->length != found_n || found_n > 4) return 0;
  std::memcpy(out, found, static_cast<size_t>(found_n));
  for (int i = 0; i < form->field_count; ++i) {
    const Field& field = form->fields[i];
    // An unchanged field is left alone, so the bytes found come back as they were when no value
    // differs.
    if (field.decode(out) == values[i]) continue;
    // A changed value keeps the form found and its other bits where it fits.
    if (values[i] < field.bias || values[i] > field.capacity()) {
      // Starts again from all the values, which also overwrites fields already changed in the
      // found form.
      return shortest_bytes(kind, values, out);
    }
    field.encode(out, values[i]);
  }
  return found_n;
}

bool SequenceStream::reserve(uint64_t n) {
  if (n == 0) return false;  // nothing to put (and perhaps nowhere yet)
  // With the capacity back at 0, the inline put can no longer write and every later byte takes the
  // slow path, where it is only counted.
  if (size_ + n > kMaxSequenceBytes) {
    data_.reset();  // never written: the dump is refused for its size
    held_capacity_ = 0;
    return false;
  }
  if (size_ + n <= held_capacity_) return true;
  uint64_t capacity = held_capacity_ < 4096 ? 4096 : held_capacity_ * 2;
  while (capacity < size_ + n) capacity *= 2;
  // Doubling may overshoot the limit; the cut still leaves room, as size_ + n was checked against
  // it above.
  if (capacity > kMaxSequenceBytes) capacity = kMaxSequenceBytes;
  std::unique_ptr<uint8_t[]> more(new uint8_t[capacity]);
  if (size_ != 0) std::memcpy(more.get(), data_.get(), size_);
  data_ = std::move(more);
  held_capacity_ = capacity;
  return true;
}

void SequenceStream::put_slow(const uint8_t* b, size_t n) {
  if (kept() && reserve(n)) {
    std::memcpy(data_.get() + size_, b, n);
  }
  // Counted whether or not the bytes were stored: this is what turns kept() false for good.
  size_ += n;
}

void SequenceStream::put_f8(uint64_t n) {
  if (kept() && reserve(n)) std::memset(data_.get() + size_, kF8, n);
  size_ += n;
}

// 10000 ticks become two deltas of 4095 and one of 1810; 0 ticks put nothing. The length is worked
// out before any copying, so a huge count that cannot be held costs no loop.
void SequenceStream::put_ticks(uint64_t ticks) {
  const int32_t longest[1] = {kLongestDelta};
  uint8_t whole[4];
  const int whole_n = event_bytes(Kind::kDelta, longest, nullptr, 0, whole);
  const uint64_t wholes = ticks / kLongestDelta;
  const int32_t rest[1] = {static_cast<int32_t>(ticks % kLongestDelta)};
  uint8_t last[4];
  const int last_n = rest[0] != 0 ? event_bytes(Kind::kDelta, rest, nullptr, 0, last) : 0;
  const uint64_t n = wholes * static_cast<uint64_t>(whole_n) + static_cast<uint64_t>(last_n);
  if (kept() && reserve(n)) {
    uint8_t* p = data_.get() + size_;
    for (uint64_t i = 0; i < wholes; ++i, p += whole_n)
      std::memcpy(p, whole, static_cast<size_t>(whole_n));
    std::memcpy(p, last, static_cast<size_t>(last_n));
  }
  size_ += n;
}

int SequenceStream::make_room_for_header() {
  const uint64_t in_block = size_ % kDataPerBlock;
  // A header that would end exactly at the block's end still fits and needs no filling.
  if (in_block <= kDataPerBlock - events::kPatternHeaderBytes) return 0;
  const uint64_t room = kDataPerBlock - in_block;
  put_f8(room);
  return static_cast<int>(room);
}

void SequenceStream::finish(uint64_t padding, const uint8_t* unfinished, int n) {
  if (n > 0) {
    // The stream ends inside this event: it ends the last block, and the
    // padding (F8 bytes the event was cut at) after it.
    const uint64_t tail = static_cast<uint64_t>(n) + padding;
    // With 300 bytes put, a 2-byte event and padding 3, the tail is 5 and the end 512, so 207 F8
    // bytes go before the event.
    const uint64_t end = (size_ + tail + kDataPerBlock - 1) / kDataPerBlock * kDataPerBlock;
    put_f8(end - tail - size_);
    put(unfinished, static_cast<size_t>(n));
    put_f8(padding);
    return;
  }
  // At size 300, a padding of 212 or 468 ends on a block boundary and is kept, the second with a
  // whole block of F8 bytes.
  if ((size_ + padding) % kDataPerBlock == 0) {
    put_f8(padding);
  } else {
    // The outer remainder keeps a stream that already ends on a boundary from gaining a block.
    put_f8((kDataPerBlock - size_ % kDataPerBlock) % kDataPerBlock);
  }
}

bool TrackClock::reach(SequenceStream& s, int64_t at) {
  if (at < time_) return false;
  // From time 100 with 50 ticks held, an event at 150 gets the held bytes unchanged; one at 160
  // drops them for a fresh delta of 60. Held deltas of 0 ticks also survive when the time matches.
  if (time_ + held_ticks_ == at) {
    s.put(held_.data(), held_.size());
  } else {
    s.put_ticks(static_cast<uint64_t>(at - time_));
  }
  held_.clear();
  held_ticks_ = 0;
  time_ = at;
  return true;
}

uint64_t sequence_blocks(const DumpParts& p) {
  return (p.sequence.size() + kDataPerBlock - 1) / kDataPerBlock;
}

uint64_t block_count(const DumpParts& p) {
  return p.song_count + (p.has_setup ? 1 : 0) + sequence_blocks(p);
}

uint64_t dump_size(const DumpParts& p) {
  const uint64_t song = p.song_data ? kShortMessage : kLongMessage;
  return p.song_count * song + (p.has_setup ? kLongMessage : 0) + sequence_blocks(p) * kLongMessage;
}

bool read_as_empty_track(const DumpParts& p, uint64_t header_at, uint64_t start_at,
                         unsigned empty_before) {
  // Which bits are set does not matter, since the entry computed below is the same for every empty
  // track.
  if (empty_before == 0) return false;
  // The listing's position: 4 for the first message header, then per block
  // 12 for its header, the payload and 1 for the checksum, 4 for the next
  // message header (its F7 is not counted).
  const uint64_t song = p.song_data ? 332 + 17 : 512 + 17;
  const uint64_t before = p.song_count * song + (p.has_setup ? 512 + 17 : 0);
  const uint64_t start = start_at % kDataPerBlock == kDataPerBlock - 1 ? start_at + 1 : start_at;
  const uint64_t block = start / kDataPerBlock;
  const uint32_t position =
      static_cast<uint32_t>(16 + before + block * (512 + 17) + 2 * (start % kDataPerBlock));
  // Without songs or setup and with the header at 0, a start at byte 32379 is byte 123 of block
  // 126: its position is 16 + 126 * 529 + 246 = 66916, and the empty entry is 65278 + 13 * 126 =
  // 66916, so they meet.
  const uint64_t headers = block - header_at / kDataPerBlock;
  const uint32_t empty_entry = static_cast<uint32_t>(0xFEFE + 13 * headers);
  return position == empty_entry;
}

void assemble_dump(const DumpParts& p, std::string& out) {
  // Everything below writes through a bare pointer, so the messages must add up to exactly this
  // size; songs has to hold all song_count payloads.
  out.resize(dump_size(p));
  char* o = out.data();
  static constexpr char kDigits[] = "0123456789ABCDEF";
  auto nibble = [&](int v) {
    return static_cast<char>(p.ascii ? kDigits[v] : static_cast<char>(v));
  };
  auto message = [&](const char* type, const uint8_t* payload, size_t size, bool sequence) {
    *o++ = static_cast<char>(0xF0);
    *o++ = 0x43;
    *o++ = static_cast<char>(p.device);
    *o++ = static_cast<char>(p.format);
    // Counts the 8 text bytes, the 2 type letters and the payload, the same bytes the checksum
    // covers: 522 is sent as 04 0A, 342 as 02 56.
    const unsigned count = 10 + static_cast<unsigned>(size);
    *o++ = static_cast<char>(count >> 7);
    *o++ = static_cast<char>(count & 0x7F);
    unsigned sum = 0;
    for (const char c : std::string_view(kBlockText, 8)) sum += static_cast<uint8_t>(*o++ = c);
    sum += static_cast<uint8_t>(*o++ = type[0]);
    sum += static_cast<uint8_t>(*o++ = type[1]);
    if (sequence) {
      // Data bytes, each as two nibbles, the high one first.
      for (size_t i = 0; i < size / 2; ++i) {
        const uint8_t hi = static_cast<uint8_t>(nibble(payload[i] >> 4));
        const uint8_t lo = static_cast<uint8_t>(nibble(payload[i] & 15));
        *o++ = static_cast<char>(hi);
        *o++ = static_cast<char>(lo);
        sum += hi + lo;
      }
    } else {
      for (size_t i = 0; i < size; ++i)
        sum += static_cast<uint8_t>(*o++ = static_cast<char>(payload[i]));
    }
    *o++ = static_cast<char>((128 - sum % 128) % 128);  // the block then sums to 0 modulo 128
    *o++ = static_cast<char>(0xF7);
  };

  const size_t song_size = p.song_data ? 332 : 512;
  for (const Payload& song : p.songs) {
    // A copy, because the tempo is split over bytes 0 and 1: 5A becomes 05 0A, or 35 41 in ASCII.
    Payload b = song;
    b[0] = static_cast<uint8_t>(nibble(song[0] >> 4));
    b[1] = static_cast<uint8_t>(nibble(song[0] & 15));
    message(p.song_data ? "SQ" : "SS", b.data(), song_size, false);
  }
  if (p.has_setup) message("SS", p.setup.data(), 512, false);
  const uint64_t blocks = sequence_blocks(p);
  for (uint64_t b = 0; b < blocks; ++b) {
    // Reads 256 data bytes even for the last block, so the stream must have been finished to a
    // block boundary and still be held.
    message(p.song_data ? "HQ" : "SS", p.sequence.data() + b * kDataPerBlock, 512, true);
  }
}

}  // namespace vek::encode
