// Builders for bulk dumps as the device sends them: messages, block headers,
// song header and setup payloads, and sequence event streams cut into
// nibble-paired blocks with track pointers the reader will recognise.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vekfix {

using Bytes = std::vector<uint8_t>;

Bytes operator+(Bytes a, const Bytes& b);
void append(Bytes& a, const Bytes& b);

/// One message: F0 43 dev 7E, count bytes, "LM  0018", type, payload, checksum, F7.
struct Message {
  uint8_t device = 0;
  uint8_t format = 0x7E;
  std::string type = "SS";
  Bytes payload;  ///< written as it stands; make_message pads it to the type's size
  /// Unset: the byte that makes the block sum 0 modulo 128 (checksum()).
  std::optional<uint8_t> checksum;
  bool end_byte = true;  ///< F7 after the checksum
};

/// The type's payload size: 332 for "SQ", 512 otherwise.
size_t payload_size(const std::string& type);
Bytes make_message(const Message& m);
/// The device's checksum: the byte that brings the block header bytes after
/// the two count bytes, the payload and itself to a sum of 0 modulo 128.
uint8_t checksum(const Bytes& header, const Bytes& payload);
/// The 12 block header bytes for a type ("SQ" gets 02 56, the rest 04 0A).
Bytes block_header(const std::string& type);

struct SongHeader {
  uint8_t tempo = 120;
  std::array<uint8_t, 8> voices = {0, 1, 2, 3, 4, 5, 13, 30};
  std::array<uint8_t, 7> pitch_bend = {64, 64, 64, 64, 64, 64, 64};
  std::array<uint8_t, 8> volume = {100, 100, 100, 100, 90, 90, 110, 127};
  std::array<uint8_t, 8> pan = {1, 0, 2, 1, 1, 1, 1, 1};
  std::array<uint8_t, 299> measures;  ///< all 4/4 (28) unless changed
  bool ascii_tempo = false;           ///< tempo nibbles as the characters "0"-"9", "A"-"F"
  SongHeader() { measures.fill(28); }
};
Bytes song_header_payload(const SongHeader& h, size_t size = 512);

struct SetupBlock {
  uint8_t click_low = 0x34, click_high = 0x12;
  std::array<uint8_t, 9> fields = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  Bytes sequence;             ///< pattern sequence entries: 0, 1, 2 unless changed
  uint8_t end_marker = 0x46;  ///< 0 for none
  SetupBlock() {
    for (uint8_t entry = 0; entry < 3; ++entry) sequence.push_back(entry);
  }
};
Bytes setup_payload(const SetupBlock& s);

/// A pattern header event's fields (the track pointers are filled in by the
/// event stream).
struct PatternHeader {
  uint8_t number = 1;
  uint8_t beat_num = 4, beat_den = 4, bars = 2;
  std::string name = "PATTERN1";  ///< 8 characters
  std::array<uint8_t, 4> voices = {5, 9, 13, 30};
  std::array<uint8_t, 6> unknown = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  uint8_t tempo = 120;
};

/// The unpacked event stream of the sequence blocks, starting at the first
/// data byte of the first sequence block.
class EventStream {
 public:
  EventStream& raw(std::initializer_list<uint8_t> bytes);
  EventStream& raw(const Bytes& bytes);
  /// Starts a pattern; its track pointers are those of the tracks opened by
  /// track() until the next pattern, the others stay FE FE.
  EventStream& pattern(const PatternHeader& h);
  /// A pattern track start (F0 00) for track 0..3 (C1, C2, BS, RT).
  EventStream& track(int t);
  /// A pattern track start whose pointer is off by `skew` data bytes.
  EventStream& skewed_track(int t, int skew);
  EventStream& pattern_end() { return raw({0xF1}); }
  EventStream& track_end() { return raw({0xF2}); }
  EventStream& song_track(int song, int track) {
    return raw({0xF0, static_cast<uint8_t>(song * 16 + track)});
  }
  /// F8 bytes (which render nothing) up to the data byte index.
  EventStream& fill_to(size_t index);

  size_t size() const { return data_.size(); }
  /// The data bytes with every track pointer set.
  Bytes data() const;

 private:
  struct Pointer {
    size_t header_at, start_at;
    int track, skew;
  };
  Bytes data_;
  std::vector<Pointer> pointers_;
  size_t current_header_ = SIZE_MAX;
};

enum class Nibbles { kRaw, kAscii };

/// Splits data bytes into sequence payloads of 256 data bytes (512 raw),
/// padding the last with F8.
std::vector<Bytes> sequence_payloads(const Bytes& data, Nibbles form = Nibbles::kRaw);
Bytes nibble_pairs(const Bytes& data, Nibbles form = Nibbles::kRaw);

/// A whole dump: messages in order.
class DumpBuilder {
 public:
  DumpBuilder& message(const Message& m);
  /// The device number and format byte of the messages that block() and the
  /// builders after it make (0 and 7E unless set).
  DumpBuilder& form(uint8_t device, uint8_t format);
  DumpBuilder& block(const std::string& type, const Bytes& payload);
  /// Eight song headers (the first from `first`) and a setup block.
  DumpBuilder& song_headers_and_setup(const SongHeader& first = SongHeader(),
                                      const SetupBlock& setup = SetupBlock());
  DumpBuilder& sequence(const EventStream& events, Nibbles form = Nibbles::kRaw,
                        const std::string& type = "SS");
  DumpBuilder& tail(const Bytes& bytes);
  Bytes build() const { return bytes_; }

 private:
  Bytes bytes_;
  uint8_t device_ = 0, format_ = 0x7E;
};

}  // namespace vekfix
