// The sequence events as one table: each form's status range, its length in
// data bytes and where each of its fields lies. The framing takes the lengths
// from it, the JSON document's reader and writer the fields, so that what is
// framed, what is read and what is written cannot drift apart.
#pragma once

#include <bit>
#include <cstdint>

namespace vek {
namespace events {

enum class Kind : uint8_t {
  kNone,  ///< the status byte opens no event
  kDelta,
  kNote,
  kChannel,
  kTrackStart,
  kPatternEnd,
  kTrackEnd,
  kPatternHeader,
  kOffset,
  kF8,
  kP,
  kChord,
  kControl,
  kProgram,
  kVeloOff,
  kTilde,
};

/// The bits of one byte of the event that a field takes, from the lowest:
/// every mask is a run of low bits.
struct Bits {
  uint8_t byte;  ///< 0 is the status byte
  uint8_t mask;
};

/// One field: its bits (the high part first), the number added to them, and
/// the values a document may give it, which can be fewer than the bits hold
/// (a chord root has four bits and twelve names).
struct Field {
  const char* key;  ///< the member of the event's JSON object
  Bits parts[2];
  uint8_t part_count;
  int16_t bias;
  int32_t min;
  int32_t max;

  /// The value the bytes hold; bits outside the masks are not read.
  constexpr int32_t decode(const uint8_t* b) const {
    int32_t v = 0;
    for (int i = 0; i < part_count; ++i) {
      v = v << std::bit_width(parts[i].mask) | (b[parts[i].byte] & parts[i].mask);
    }
    return v + bias;
  }
  /// The largest value the bits can hold, bias included.
  constexpr int32_t capacity() const {
    int bits = 0;
    for (int i = 0; i < part_count; ++i) bits += std::bit_width(parts[i].mask);
    return (int32_t{1} << bits) - 1 + bias;
  }
  /// Puts v into the field's bits, keeping every other bit of the bytes; v
  /// must lie between bias and capacity().
  constexpr void encode(uint8_t* b, int32_t v) const {
    uint32_t u = static_cast<uint32_t>(v - bias);
    for (int i = part_count - 1; i >= 0; --i) {
      const uint8_t m = parts[i].mask;
      b[parts[i].byte] = static_cast<uint8_t>((b[parts[i].byte] & ~m) | (u & m));
      u >>= std::bit_width(m);
    }
  }
};

/// One form of an event: the status bytes first..last, all of one length.
/// A kind with two forms (deltas and notes, short and long) lists the short
/// one first; a writer takes the first form whose fields hold the values.
struct Form {
  Kind kind;
  const char* key;  ///< the member that names the kind in the document
  uint8_t first;
  uint8_t last;
  uint8_t length;  ///< data bytes, the status byte included
  uint8_t field_count;
  Field fields[3];  ///< in the order of the document's members
  /// The fields are the elements of one list, the member named by `key`
  /// (a chord's [ROOT, TYPE]), rather than members of their own.
  bool fields_in_list = false;

  /// The bits of byte i that the fields take.
  constexpr uint8_t field_bits(int i) const {
    uint8_t bits = 0;
    for (int f = 0; f < field_count; ++f) {
      for (int k = 0; k < fields[f].part_count; ++k) {
        if (fields[f].parts[k].byte == i)
          bits = static_cast<uint8_t>(bits | fields[f].parts[k].mask);
      }
    }
    return bits;
  }
  /// Whether the bytes are as a writer of this form makes them: every bit
  /// outside the fields as in the form's first status byte, or 0.
  constexpr bool plain(const uint8_t* b) const {
    for (int i = 0; i < length; ++i) {
      const uint8_t others = static_cast<uint8_t>(~field_bits(i));
      if ((b[i] & others) != (i == 0 ? first & others : 0)) return false;
    }
    return true;
  }
};

/// The largest track time a document gives an event ("at", "end"), and the
/// longest F8 run it may ask for (an {"f8": N} and the padding).
inline constexpr int32_t kMaxTime = 2147483647;
inline constexpr int32_t kMaxF8Run = 1048576;

inline constexpr uint8_t kPatternHeaderBytes = 32;

// clang-format off
inline constexpr Form kForms[] = {
  {Kind::kDelta, "delta", 0x80, 0x9F, 1, 1,
   {{"delta", {{0, 0x1F}}, 1, 0, 0, 4095}}},
  {Kind::kDelta, "delta", 0xA0, 0xBF, 2, 1,
   {{"delta", {{0, 0x1F}, {1, 0x7F}}, 2, 0, 0, 4095}}},
  {Kind::kNote, "note", 0xC0, 0xCF, 3, 3,
   {{"note", {{1, 0x7F}}, 1, 0, 0, 127},
    {"velocity", {{2, 0x7F}}, 1, 0, 0, 127},
    {"gate", {{0, 0x0F}}, 1, 0, 0, 2047}}},
  {Kind::kNote, "note", 0xD0, 0xDF, 4, 3,
   {{"note", {{2, 0x7F}}, 1, 0, 0, 127},
    {"velocity", {{3, 0x7F}}, 1, 0, 0, 127},
    {"gate", {{0, 0x0F}, {1, 0x7F}}, 2, 0, 0, 2047}}},
  {Kind::kChannel, "channel", 0xE0, 0xEF, 1, 1,
   {{"channel", {{0, 0x0F}}, 1, 0, 0, 15}}},
  {Kind::kTrackStart, "track_start", 0xF0, 0xF0, 2, 1,
   {{"track_start", {{1, 0xFF}}, 1, 0, 0, 255}}},
  {Kind::kPatternEnd, "pattern_end", 0xF1, 0xF1, 1, 0, {}},
  {Kind::kTrackEnd, "track_end", 0xF2, 0xF2, 1, 0, {}},
  {Kind::kPatternHeader, "pattern_header", 0xF3, 0xF3, kPatternHeaderBytes, 0, {}},
  {Kind::kOffset, "offset", 0xF5, 0xF5, 2, 1,
   {{"offset", {{1, 0x7F}}, 1, 0, 0, 127}}},
  {Kind::kF8, "f8", 0xF8, 0xF8, 1, 0, {}},
  {Kind::kP, "p", 0xF9, 0xF9, 2, 1,
   {{"p", {{1, 0x7F}}, 1, 0, 0, 127}}},
  {Kind::kChord, "chord", 0xFA, 0xFA, 3, 2,
   {{"root", {{1, 0x0F}}, 1, 0, 0, 11},
    {"type", {{2, 0x1F}}, 1, 0, 0, 19}}, true},
  {Kind::kControl, "control", 0xFB, 0xFB, 3, 2,
   {{"control", {{1, 0x7F}}, 1, 0, 0, 127},
    {"value", {{2, 0x7F}}, 1, 0, 0, 127}}},
  {Kind::kProgram, "program", 0xFC, 0xFC, 2, 1,
   {{"program", {{1, 0x7F}}, 1, 0, 0, 127}}},
  {Kind::kVeloOff, "velo_off", 0xFD, 0xFD, 3, 1,
   {{"velo_off", {{1, 0x7F}, {2, 0x7F}}, 2, 0, 0, 16383}}},
  {Kind::kTilde, "tilde", 0xFE, 0xFE, 2, 1,
   {{"tilde", {{1, 0x7F}}, 1, -64, -64, 63}}},
};
// clang-format on

inline constexpr int kFormCount = static_cast<int>(sizeof kForms / sizeof kForms[0]);

/// The form of every status byte: an index into kForms, or -1.
struct FormIndex {
  int8_t form[256];
  constexpr FormIndex() : form() {
    for (int s = 0; s < 256; ++s) form[s] = -1;
    for (int f = 0; f < kFormCount; ++f) {
      for (int s = kForms[f].first; s <= kForms[f].last; ++s) form[s] = static_cast<int8_t>(f);
    }
  }
};
inline constexpr FormIndex kFormIndex{};

/// The form a status byte opens, or null.
constexpr const Form* form_of(uint8_t status) {
  const int f = kFormIndex.form[status];
  return f < 0 ? nullptr : &kForms[f];
}

/// Where each kind's forms stand in kForms: they are listed together, the
/// short one first.
struct KindSpans {
  int8_t first[16];
  int8_t count[16];
  constexpr KindSpans() : first(), count() {
    for (int f = kFormCount - 1; f >= 0; --f) {
      const int k = static_cast<int>(kForms[f].kind);
      first[k] = static_cast<int8_t>(f);
      ++count[k];
    }
  }
};
inline constexpr KindSpans kKindSpans{};

/// A kind's first form: the one a writer tries first, and the order of the
/// kind's members in the document.
constexpr const Form& first_form(Kind kind) {
  return kForms[kKindSpans.first[static_cast<int>(kind)]];
}

/// The shortest form of a kind whose fields hold the values (in the order of
/// the form's fields), or null.
constexpr const Form* shortest_form(Kind kind, const int32_t* values) {
  const int k = static_cast<int>(kind);
  for (int f = kKindSpans.first[k]; f < kKindSpans.first[k] + kKindSpans.count[k]; ++f) {
    const Form& form = kForms[f];
    bool fits = true;
    for (int i = 0; i < form.field_count; ++i) {
      if (values[i] < form.fields[i].bias || values[i] > form.fields[i].capacity()) fits = false;
    }
    if (fits) return &form;
  }
  return nullptr;
}

// Every kind's forms stand together, and there are no more kinds than spans.
static_assert(static_cast<int>(Kind::kTilde) < 16);
constexpr bool kinds_together() {
  for (int f = 1; f < kFormCount; ++f) {
    if (kForms[f].kind == kForms[f - 1].kind) continue;
    for (int g = 0; g < f - 1; ++g) {
      if (kForms[g].kind == kForms[f].kind) return false;
    }
  }
  return true;
}
static_assert(kinds_together());

}  // namespace events
}  // namespace vek
