/*
 * Turns the JSON text of a dump document back into the parts of a dump, checking each value
 * against its place as it arrives. The JSON parser calls Reader for each value, key and bracket;
 * Reader keeps a stack of frames saying which object or list it stands in, and writes sequence
 * bytes straight into the stream while songs and setup are gathered in buffers first. Bytes known
 * only later, such as track pointers, go in as placeholders and are set when the object closes.
 * The first failure fixes the message and freezes the stack; from then on only nesting depth and
 * the findings are followed. read_document runs the parser to its end, then Reader::finish checks
 * the dump as a whole, and the outcome is chosen in a fixed order of precedence.
 */
#include "document_reader.h"

#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string_view>

#include "json_reader.h"
#include "layout.h"
#include "song.h"

namespace vek::document {

namespace {

using encode::DumpParts;
using encode::SequenceStream;
using encode::TrackClock;
using events::Kind;

// ---- Keys -------------------------------------------------------------------

// clang-format off
enum Key : uint8_t {
  // the document
  kVekDump, kKind, kDevice, kFormat, kSongs, kSetup, kSequence, kPadding, kNibbles, kNormalised,
  // A key's number is its index in kKeyNames, so the two lists must stay in the same order. The
  // numbers also set the order in which KeySet::first picks a key for a message.
  kFindings,
  // a song
  kTempo, kVoices, kBend, kVolume, kPan, kMeasures, kRest,
  // a measure run
  kFrom, kTo, kBeat, kByte,
  // the setup, its one-byte fields in the order of their bytes (2 to 10)
  kClick, kClock, kSongRecType, kPatternRecType, kMidiControl, kTranspose, kSongRecChannel,
  // take_int finds the payload byte of a one-byte setup field as 2 + (key - kClock): kClock gives
  // 2 and kPatternNumber, eight places on, gives 10. A key put between those two shifts the bytes
  // of the fields after it.
  kPatternRecChannel, kCurrentTrack, kPatternNumber, kPatternSequence, kEndMarker,
  // a pattern, its tracks, a song track, the other items
  kPattern, kBars, kName, kNameBytes, kUnknown, kTracks, kTrack, kCode, kEvents, kEnd, kSong, kRaw,
  // an event
  kAt, kBytes, kF8, kDelta, kNote, kVelocity, kGate, kChannel, kProgram, kControl, kValue, kTilde,
  kVeloOff, kOffset, kP, kChord, kPatternHeader, kTrackStart, kTrackEnd, kPatternEnd, kUnfinished,
  // Sizes the arrays indexed by key. With 67 keys a KeySet needs both of its 64-bit words; more
  // than 128 would need a third.
  kKeyCount,
  // Marks both an empty hash slot and a name not in the table. It lies outside all arrays indexed
  // by key, so it has to be tested for before a key is used as an index.
  kNoKey = 0xFF
};
// clang-format on

constexpr const char* kKeyNames[kKeyCount] = {"vek_dump",
                                              "kind",
                                              "device",
                                              "format",
                                              "songs",
                                              "setup",
                                              "sequence",
                                              "padding",
                                              "nibbles",
                                              "normalised",
                                              "findings",
                                              "tempo",
                                              "voices",
                                              "bend",
                                              "volume",
                                              "pan",
                                              "measures",
                                              "rest",
                                              "from",
                                              "to",
                                              "beat",
                                              "byte",
                                              "click",
                                              "clock",
                                              "song_rec_type",
                                              "pattern_rec_type",
                                              "midi_control",
                                              "transpose",
                                              "song_rec_channel",
                                              "pattern_rec_channel",
                                              "current_track",
                                              "pattern_number",
                                              "pattern_sequence",
                                              "end_marker",
                                              "pattern",
                                              "bars",
                                              "name",
                                              "name_bytes",
                                              "unknown",
                                              "tracks",
                                              "track",
                                              "code",
                                              "events",
                                              "end",
                                              "song",
                                              "raw",
                                              "at",
                                              "bytes",
                                              "f8",
                                              "delta",
                                              "note",
                                              "velocity",
                                              "gate",
                                              "channel",
                                              "program",
                                              "control",
                                              "value",
                                              "tilde",
                                              "velo_off",
                                              "offset",
                                              "p",
                                              "chord",
                                              "pattern_header",
                                              "track_start",
                                              "track_end",
                                              "pattern_end",
                                              "unfinished"};

// FNV-1a in 32 bits. The cast to uint8_t gives the same hash whether plain char is signed or not.
constexpr uint32_t hash_of(std::string_view s) {
  uint32_t h = 2166136261u;
  for (const char c : s) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
  return h;
}

// Open addressing over the key names, built at compile time.
struct KeyTable {
  // Must stay well above kKeyCount: both the building and the lookup probe until they meet an
  // empty slot, and would not end in a full table. It must also be no less than the key count for
  // each key to get a place.
  static constexpr uint32_t kSlots = 256;
  uint8_t slot[kSlots];
  constexpr KeyTable() : slot() {
    // Zero would not do as the empty mark, since 0 is the number of kVekDump.
    for (uint8_t& s : slot) s = kNoKey;
    for (int k = 0; k < kKeyCount; ++k) {
      uint32_t h = hash_of(kKeyNames[k]) % kSlots;
      while (slot[h] != kNoKey) h = (h + 1) % kSlots;
      slot[h] = static_cast<uint8_t>(k);
    }
  }
};
constexpr KeyTable kKeyTable{};

// The names with their lengths worked out at compile time, so that a lookup compares lengths first
// and need not measure a C string each time.
struct KeyViews {
  std::string_view name[kKeyCount];
  constexpr KeyViews() : name() {
    for (int k = 0; k < kKeyCount; ++k) name[k] = kKeyNames[k];
  }
};
constexpr KeyViews kKeyViews{};

// Starts at the hash's slot and walks on, wrapping at the end, until the name matches or an empty
// slot shows that it is not in the table. The string comparison is needed because different names
// can share a slot.
Key key_of(std::string_view s) {
  for (uint32_t h = hash_of(s) % KeyTable::kSlots; kKeyTable.slot[h] != kNoKey;
       h = (h + 1) % KeyTable::kSlots) {
    const uint8_t k = kKeyTable.slot[h];
    if (s == kKeyViews.name[k]) return static_cast<Key>(k);
  }
  return kNoKey;
}

// A set of keys as a bitmap: key k is bit k & 63 of word k >> 6. For example kUnfinished, number
// 66, is bit 2 of word 1.
struct KeySet {
  uint64_t w[2] = {0, 0};
  constexpr KeySet() = default;
  constexpr KeySet(std::initializer_list<Key> keys) {
    for (Key k : keys) add(k);
  }
  // The bound lets kNoKey be asked about and gives false; without it 255 >> 6 would index word 3
  // of two. add and remove have no such test and must be given a real key.
  constexpr bool has(Key k) const { return k < kKeyCount && ((w[k >> 6] >> (k & 63)) & 1) != 0; }
  constexpr void add(Key k) { w[k >> 6] |= uint64_t{1} << (k & 63); }
  constexpr void remove(Key k) { w[k >> 6] &= ~(uint64_t{1} << (k & 63)); }
  constexpr KeySet operator&(const KeySet& o) const {
    KeySet s;
    s.w[0] = w[0] & o.w[0];
    s.w[1] = w[1] & o.w[1];
    return s;
  }
  constexpr KeySet without(const KeySet& o) const {
    KeySet s;
    s.w[0] = w[0] & ~o.w[0];
    s.w[1] = w[1] & ~o.w[1];
    return s;
  }
  constexpr bool any() const { return (w[0] | w[1]) != 0; }
  /// The lowest key of the set; the set must not be empty.
  Key first() const {
    // Lowest means earliest in the Key enum, so the member named in a message does not depend on
    // the order of members in the document.
    return static_cast<Key>(w[0] != 0 ? std::countr_zero(w[0]) : 64 + std::countr_zero(w[1]));
  }
};

// ---- Places -------------------------------------------------------------------

// What a frame of the reader stands in: an object or a list of the document.
enum class Ctx : uint8_t {
  // The bottom frame, which stays on the stack for the whole reading, so that frames_.back() is
  // valid even before the first value.
  kTop,  // before the document
  kDoc,
  kSongs,
  kSong,
  kBytes,  // a list of a fixed number of byte values
  kMeasures,
  kRun,
  kSetup,
  kEntries,
  kSequence,
  // JSON gives no type for an object when it opens, so an item starts here and begin_item changes
  // the frame's ctx in place at the first key.
  kItem,  // an item whose first member has not come yet
  kPattern,
  kSongTrack,
  kF8Item,
  kRawItem,
  kTracks,
  kTrackPart,  // a track or an {"f8"} item of a pattern, before its first member
  kTrack,
  kTrackF8,
  kEvents,
  kEvent,
  kChord,
  kRawEvents,
  kRawEvent,
  kTexts,
};

// Tells how a frame is to be read: a list's frame counts elements and gives an index in a pointer,
// an object's frame gives the name of its current member. A new list context has to be added here,
// or its elements would be checked as members.
bool is_list(Ctx c) {
  switch (c) {
    case Ctx::kSongs:
    case Ctx::kBytes:
    case Ctx::kMeasures:
    case Ctx::kEntries:
    case Ctx::kSequence:
    case Ctx::kTracks:
    case Ctx::kEvents:
    case Ctx::kChord:
    case Ctx::kRawEvents:
    case Ctx::kTexts:
      return true;
    default:
      return false;
  }
}

// The JSON type a place takes, and the types a value can have (an integer
// or null is taken only; null, false and a number with a fraction or an
// exponent are only found).
enum class Want : uint8_t {
  // The same type serves for what a place expects and for what was found, so that accept can
  // compare them directly and described can word both sides of the message.
  kInt,
  kString,
  kList,
  kObject,
  kTrue,
  kIntOrNull,
  kNull,
  kFalse,
  kFloat
};

const char* described(Want w) {
  switch (w) {
    case Want::kInt:
      return "an integer";
    case Want::kString:
      return "a string";
    case Want::kList:
      return "a list";
    case Want::kObject:
      return "an object";
    case Want::kTrue:
      return "true";
    case Want::kIntOrNull:
      return "an integer or null";
    case Want::kNull:
      return "null";
    case Want::kFalse:
      return "false";
    case Want::kFloat:
      return "a number with a fraction or an exponent";
  }
  return "";
}

const KeySet kDocKeys = {kVekDump,  kKind,    kDevice,  kFormat,     kSongs,   kSetup,
                         kSequence, kPadding, kNibbles, kNormalised, kFindings};
const KeySet kSongKeys = {kTempo, kVoices, kBend, kVolume, kPan, kMeasures, kRest};
const KeySet kRunKeys = {kFrom, kTo, kBeat, kByte};
const KeySet kSetupKeys = {kClick,        kClock,         kSongRecType,     kPatternRecType,
                           kMidiControl,  kTranspose,     kSongRecChannel,  kPatternRecChannel,
                           kCurrentTrack, kPatternNumber, kPatternSequence, kEndMarker,
                           kRest};
const KeySet kPatternKeys = {kPattern, kBeat,    kBars,  kName,  kNameBytes,
                             kVoices,  kUnknown, kTempo, kTracks};
const KeySet kTrackKeys = {kTrack, kCode, kEvents, kEnd};
const KeySet kSongTrackKeys = {kSong, kTrack, kEvents, kEnd};
const KeySet kF8Keys = {kF8};
const KeySet kRawKeys = {kRaw};
// The members that name an event's kind.
const KeySet kNamingKeys = {
    kF8,     kDelta, kNote,  kChannel,       kProgram,    kControl,  kTilde,      kVeloOff,
    kOffset, kP,     kChord, kPatternHeader, kTrackStart, kTrackEnd, kPatternEnd, kUnfinished};
// Known to the reader as event names but refused inside a track's events; take_key uses this set
// to give them a message of their own.
const KeySet kStructuralKeys = {kPatternHeader, kTrackStart, kTrackEnd, kPatternEnd, kUnfinished};
const KeySet kEventKeys = {kAt,      kBytes,   kF8,    kDelta, kNote,    kVelocity, kGate, kChannel,
                           kProgram, kControl, kValue, kTilde, kVeloOff, kOffset,   kP,    kChord};
// Has the structural events and lacks kAt: raw events are put down as listed, with no clock to
// place them by.
const KeySet kRawEventKeys = {kBytes,         kF8,         kDelta,    kNote,       kVelocity,
                              kGate,          kChannel,    kProgram,  kControl,    kValue,
                              kTilde,         kVeloOff,    kOffset,   kP,          kChord,
                              kPatternHeader, kTrackStart, kTrackEnd, kPatternEnd, kUnfinished};

const KeySet& keys_of(Ctx c) {
  static const KeySet none;
  switch (c) {
    case Ctx::kDoc:
      return kDocKeys;
    case Ctx::kSong:
      return kSongKeys;
    case Ctx::kRun:
      return kRunKeys;
    case Ctx::kSetup:
      return kSetupKeys;
    case Ctx::kPattern:
      return kPatternKeys;
    case Ctx::kTrack:
      return kTrackKeys;
    case Ctx::kSongTrack:
      return kSongTrackKeys;
    case Ctx::kF8Item:
    case Ctx::kTrackF8:
      return kF8Keys;
    case Ctx::kRawItem:
      return kRawKeys;
    case Ctx::kEvent:
      return kEventKeys;
    case Ctx::kRawEvent:
      return kRawEventKeys;
    default:
      // Reached for an item or track part whose first key fits no kind: its ctx is still the
      // undecided one, so the empty set makes take_key refuse the key.
      return none;
  }
}

const char* what_of(Ctx c) {
  switch (c) {
    case Ctx::kDoc:
      return "the document";
    case Ctx::kSong:
      return "a song";
    case Ctx::kRun:
      return "a measure run";
    case Ctx::kSetup:
      return "the setup";
    case Ctx::kItem:
      return "an item (a pattern, a song track, {\"f8\": N} or {\"raw\": [...]})";
    case Ctx::kPattern:
      return "a pattern";
    case Ctx::kSongTrack:
      return "a song track";
    case Ctx::kF8Item:
    case Ctx::kTrackF8:
      return "an {\"f8\": N} item";
    case Ctx::kRawItem:
      return "a raw item";
    case Ctx::kTrackPart:
      return "a pattern's track or {\"f8\": N} item";
    case Ctx::kTrack:
      return "a track";
    case Ctx::kEvent:
      return "an event";
    case Ctx::kRawEvent:
      return "a raw event";
    default:
      return "this object";
  }
}

// Gives the type by key alone except where one name serves two places: "track" is a number in a
// song track and a string in a pattern, "beat" is a string in a measure run and a list in a
// pattern. Keys without a case take an integer, so a new member of another type needs one.
Want member_want(Ctx c, Key k) {
  switch (k) {
    case kKind:
    case kNibbles:
    case kName:
    case kNameBytes:
    case kUnknown:
    case kBytes:
    case kPatternHeader:
    case kUnfinished:
      return Want::kString;
    case kRest:
    case kTrack:
      // Both labels lead here, so the key is tested as well as the context; "rest" is a string
      // wherever it stands.
      if (k == kTrack && c == Ctx::kSongTrack) return Want::kInt;
      return Want::kString;
    case kBeat:
      return c == Ctx::kRun ? Want::kString : Want::kList;
    case kSongs:
    case kSequence:
    case kNormalised:
    case kFindings:
    case kVoices:
    case kBend:
    case kVolume:
    case kPan:
    case kMeasures:
    case kPatternSequence:
    case kTracks:
    case kEvents:
    case kRaw:
    case kChord:
      return Want::kList;
    case kSetup:
      return Want::kObject;
    case kTrackEnd:
    case kPatternEnd:
      return Want::kTrue;
    case kEndMarker:
      return Want::kIntOrNull;
    default:
      return Want::kInt;
  }
}

Want element_want(Ctx list) {
  switch (list) {
    case Ctx::kBytes:
    case Ctx::kEntries:
    case Ctx::kChord:
      return Want::kInt;
    case Ctx::kTexts:
      return Want::kString;
    default:
      return Want::kObject;
  }
}

// The required members of each object, in the order of the document.
struct Required {
  Ctx ctx;
  std::initializer_list<Key> keys;
};
// Holds just what is needed in every case. Members of which one of two must be given ("beat" or
// "byte", "name" or "name_bytes") are checked where the object is finished. The F8 contexts need
// no entry, since it is the "f8" member itself that selects them.
const Required kRequired[] = {
    {Ctx::kDoc, {kVekDump, kKind, kDevice, kFormat, kSongs, kSequence, kPadding, kNibbles}},
    {Ctx::kSong, {kTempo, kVoices, kBend, kVolume, kPan, kMeasures}},
    {Ctx::kRun, {kFrom, kTo}},
    {Ctx::kSetup,
     {kClick, kClock, kSongRecType, kPatternRecType, kMidiControl, kTranspose, kSongRecChannel,
      kPatternRecChannel, kCurrentTrack, kPatternNumber, kPatternSequence, kEndMarker}},
    {Ctx::kPattern, {kPattern, kBeat, kBars, kVoices, kUnknown, kTempo, kTracks}},
    {Ctx::kTrack, {kTrack, kCode, kEvents, kEnd}},
    {Ctx::kSongTrack, {kSong, kTrack, kEvents, kEnd}},
    {Ctx::kRawItem, {kRaw}},
};

// ---- Events -------------------------------------------------------------------

// What the table of event forms says of each member that names an event.
struct EventKind {
  // Stays null for a key that names no event form, so a kind must be known to have one before this
  // is followed.
  const events::Form* form = nullptr;  // the first form of the kind
  // In the order of the form's fields, which is the order of the values handed to
  // encode::event_bytes. Left at kNoKey for a form whose fields come as a list.
  Key fields[3] = {kNoKey, kNoKey, kNoKey};
  KeySet members;  // the naming member and the fields
};

// Built from events::kForms so that names and ranges are kept in one place. Each form's key, and
// each field name outside a list, must be in kKeyNames, because the result of key_of is used as an
// index without a test.
struct EventTables {
  EventKind kinds[kKeyCount];
  int32_t min[kKeyCount] = {};
  int32_t max[kKeyCount] = {};
  EventTables() {
    for (const events::Form& f : events::kForms) {
      const Key naming = key_of(f.key);
      EventKind& k = kinds[naming];
      if (k.form != nullptr) continue;  // the short form came first
      k.form = &f;
      k.members.add(naming);
      for (int i = 0; i < f.field_count; ++i) {
        // A form with a list, such as the chord, has no named members for its fields; take_int
        // checks the elements against the form's own fields instead.
        if (f.fields_in_list) continue;
        const Key field = key_of(f.fields[i].key);
        k.fields[i] = field;
        k.members.add(field);
        // There is one range for each field name, not for each kind, so two kinds that share a
        // field name must agree on its range: the later one in the table overwrites the earlier.
        min[field] = f.fields[i].min;
        max[field] = f.fields[i].max;
      }
    }
    // Set after the loop so that these limits hold whatever the table of forms gives for the same
    // names.
    min[kAt] = 0;
    max[kAt] = events::kMaxTime;
    min[kF8] = 0;
    max[kF8] = events::kMaxF8Run;
  }
};

const EventTables& event_tables() {
  // Built at the first call rather than at program start; later calls share the one table.
  static const EventTables tables;
  return tables;
}

const char* kind_name(Key naming) {
  return kKeyNames[naming];
}

// "C0-CF with 3 bytes or D0-DF with 4": the bytes an event of the kind may have.
std::string forms_of(Kind kind) {
  std::string s;
  char part[32];
  for (const events::Form& f : events::kForms) {
    // Several forms can have the same kind, differing in first byte or length, so the loop goes on
    // and joins them with "or".
    if (f.kind != kind) continue;
    if (!s.empty()) s += " or ";
    if (f.first == f.last) {
      std::snprintf(part, sizeof part, "%02X with %d byte%s", f.first, f.length,
                    f.length == 1 ? "" : "s");
    } else {
      std::snprintf(part, sizeof part, "%02X-%02X with %d byte%s", f.first, f.last, f.length,
                    f.length == 1 ? "" : "s");
    }
    s += part;
  }
  return s;
}

// ---- Small parsers ---------------------------------------------------------------

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

/// Hex pairs separated by blanks: the number of pairs, the first `room` of
/// them stored at out; -1 for any other text.
long parse_hex(std::string_view s, uint8_t* out, size_t room) {
  // Counts pairs beyond `room` too without storing them, so a caller can tell text that is too
  // long from text that fits. A text that is empty or all blanks gives 0, not -1; callers that
  // need bytes must test for that.
  long n = 0;
  size_t i = 0;
  for (;;) {
    while (i < s.size() && s[i] == ' ') ++i;
    if (i == s.size()) return n;
    // Refuses pairs that run together. In "0A7F" the first pair ends at i = 2 with n = 1, and s[1]
    // is 'A' rather than a blank, so the result is -1. With n > 0, i is at least 2 and s[i - 1]
    // exists.
    if (n > 0 && s[i - 1] != ' ') return -1;
    // A single digit at the end is not a pair; the test also keeps s[i + 1] within the text.
    if (i + 1 >= s.size()) return -1;
    const int hi = hex_digit(s[i]);
    const int lo = hex_digit(s[i + 1]);
    if (hi < 0 || lo < 0) return -1;
    if (static_cast<size_t>(n) < room) out[n] = static_cast<uint8_t>(hi << 4 | lo);
    ++n;
    i += 2;
  }
}

/// The measure beat byte of a time signature as the listing shows it
/// ("4/4", "15/2"), or -1.
int beat_byte_of(std::string_view s) {
  const size_t slash = s.find('/');
  // Both sides of the slash must have text, so the lambda below is not given an empty string,
  // which it would read as 0.
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == s.size()) return -1;
  auto number = [](std::string_view d) {
    // One spelling for each number: "4" is taken and "04" is not. The limit of two digits also
    // refuses a second slash with two digits round it, as in "4/4/4", whose right side "4/4" has
    // three characters.
    if (d.size() > 2 || (d.size() == 2 && d[0] == '0')) return -1;
    int v = 0;
    for (const char c : d) {
      if (c < '0' || c > '9') return -1;
      v = v * 10 + (c - '0');
    }
    return v;
  };
  // A side that is not a number arrives as -1, so measure_beat_byte has to give a negative result
  // for it; take_string refuses the text on that.
  return measure_beat_byte(number(s.substr(0, slash)), number(s.substr(slash + 1)));
}

// ---- The reader ----------------------------------------------------------------------

constexpr int kBlockPayload = 512;
// 70 and 56. As either of them ends the pattern sequence, neither can be one of its entries.
constexpr uint8_t kSetupEndMarkers[] = {0x46, 0x38};
constexpr int kSetupEntriesAt = 11;
// 512 - 11 = 501 bytes, shared by the entries, the end marker and the rest after it.
constexpr int kSetupEntryRoom = kBlockPayload - kSetupEntriesAt;  // entries and end marker

// An integer as the parser gives it, signed or unsigned, in one type that can still print the full
// value in a message.
struct Num {
  int64_t v = 0;
  bool huge = false;  ///< above the largest int64; u holds it
  uint64_t u = 0;
};

std::string number_text(const Num& n) {
  return n.huge ? std::to_string(n.u) : std::to_string(n.v);
}

// The handler that json::Parser drives. Its calls must come in document order, with each start
// matched by its end. While nothing has failed, frames_ mirrors the open brackets; after a failure
// the stack stays as it was and depth_ counts them instead.
class Reader {
 public:
  explicit Reader(Reading& reading) : reading_(reading) {
    // The deepest place, a chord in an event of a pattern's track, has 9 frames counting kTop, so
    // the vector does not grow during a reading.
    frames_.reserve(16);
    frames_.emplace_back(Ctx::kTop);
  }

  // The parser's events.
  void null() {
    if (failed_) return skip_scalar(nullptr);
    if (!accept(Want::kNull, "null")) return;
    Frame& f = frames_.back();
    // -1 stands for "no end marker" and is outside what the number itself can be, 70 or 56.
    // finish_setup takes it to mean that the entries fill the payload.
    if (f.ctx == Ctx::kSetup && f.key == kEndMarker) setup_.end_marker = -1;
  }
  void boolean(bool value) {
    if (failed_) return skip_scalar(nullptr);
    if (value) {
      // The value needs no storing: for members such as "track_end" it is enough that the key is
      // in the frame's seen set.
      accept(Want::kTrue, "true");
    } else {
      accept(Want::kFalse, "false");  // no place takes false
    }
  }
  void number_integer(int64_t v) {
    Num n;
    n.v = v;
    number(n);
  }
  void number_unsigned(uint64_t u) {
    Num n;
    // Values above the signed range are kept as they came for the message; in_range and the checks
    // that test n.v directly refuse them by the huge flag.
    if (u > static_cast<uint64_t>(INT64_MAX)) {
      n.huge = true;
      n.u = u;
      n.v = INT64_MAX;
    } else {
      n.v = static_cast<int64_t>(u);
    }
    number(n);
  }
  void number_float(std::string_view text) {
    if (failed_) return skip_scalar(nullptr);
    accept(Want::kFloat, std::string(text).c_str());  // every number of the document is an integer
  }
  void string(std::string_view s) {
    if (failed_) return skip_scalar(&s);
    if (accept(Want::kString, "a string")) take_string(s);
  }
  void start_object() {
    if (failed_) return skip_open(false);
    // The parser will still report the end of the refused object, so its level is counted here.
    // fail measured the depth before this object had a frame.
    if (!accept(Want::kObject, "an object")) return skip_open_after_failure();
    open_object();
    if (failed_) return skip_open_after_failure();
  }
  void start_array() {
    if (failed_) return skip_open(true);
    if (!accept(Want::kList, "a list")) return skip_open_after_failure();
    open_list();
    if (failed_) return skip_open_after_failure();
  }
  void key(std::string_view k) {
    if (failed_) {
      // Depth 1 is directly inside the document object, the only place where "findings" has its
      // meaning. Keys deeper down must not change the flag.
      if (depth_ == 1) findings_next_ = k == "findings";
      return;
    }
    take_key(k);
  }
  void end_object() {
    if (failed_) return skip_close();
    close_object();
    if (failed_) {
      --depth_;  // this object's own level, which the failure still counted
      return;
    }
    // Popped only after close_object, since the finishing methods read the frame's seen set and
    // its parent's count. When closing fails the frame stays, and skip_close follows the levels
    // from there.
    frames_.pop_back();
  }
  void end_array() {
    if (failed_) return skip_close();
    close_list();
    if (failed_) {
      --depth_;
      return;
    }
    frames_.pop_back();
  }

  // Counts each element of "findings", including those that are not strings, before and after a
  // failure; reading_.findings holds just the strings.
  uint64_t findings_count() const { return findings_count_; }
  bool failed() const { return failed_; }
  /// After a whole document without an error: the end of the stream and
  /// what the dump as a whole must be.
  void finish();

 private:
  // One open object or list. An object uses key and seen. A list uses count, and its key holds the
  // name of the member it was opened under, which tells apart lists that share a ctx.
  struct Frame {
    explicit Frame(Ctx c) : ctx(c) {}
    Ctx ctx;
    Key key = kNoKey;    // an object's member being read
    KeySet seen;         // an object's members given so far
    uint64_t count = 0;  // a list's elements begun so far
  };

  // ---- failures and places
  void fail(std::string message) {
    // The first failure wins; what goes wrong afterwards, often as a result of it, does not
    // replace the message.
    if (failed_) return;
    failed_ = true;
    reading_.message = std::move(message);
    // The number of open brackets, as kTop has none: 1 inside the document object, 2 inside one of
    // its members.
    depth_ = frames_.size() - 1;
    const Frame& f = frames_.back();
    // When the failure is an element of the findings list itself, the elements after it still have
    // to be collected.
    in_findings_ = f.ctx == Ctx::kTexts && f.key == kFindings;
  }
  static void append_escaped(std::string& s, std::string_view name) {
    // The escapes of a JSON Pointer: "a/b" becomes "a~1b". Taking one character at a time keeps an
    // already written "~1" from being escaped again.
    for (const char c : name) {
      if (c == '~') {
        s += "~0";
      } else if (c == '/') {
        s += "~1";
      } else {
        s += c;
      }
    }
  }
  /// The JSON Pointer of the child that each of the first `n` frames is in.
  std::string pointer(size_t n) const {
    std::string s;
    for (size_t i = 0; i < n && i < frames_.size(); ++i) {
      const Frame& f = frames_[i];
      if (f.ctx == Ctx::kTop) continue;
      if (is_list(f.ctx)) {
        // count was raised when the current element began, so its index is count - 1. A list with
        // no element yet adds nothing, and the pointer names the list. The second track of the
        // third item gives "/sequence/2/tracks/1".
        if (f.count == 0) continue;
        s += '/';
        s += std::to_string(f.count - 1);
      } else if (f.key != kNoKey) {
        s += '/';
        s += kKeyNames[f.key];
      }
    }
    return s;
  }
  static std::string shown(std::string p) { return p.empty() ? "the document" : p; }
  /// The place of the value being read.
  std::string here() const { return shown(pointer(frames_.size())); }
  /// The place of the object or list of the top frame.
  std::string here_container() const { return shown(pointer(frames_.size() - 1)); }
  /// A member of the object of the top frame.
  std::string member(Key k) const { return pointer(frames_.size() - 1) + "/" + kKeyNames[k]; }

  // ---- the skipping after a failure: only the findings are still read
  void skip_scalar(const std::string_view* s) {
    // Depth 2 limits this to direct elements of the list, so that strings nested in a finding are
    // not taken as findings.
    if (in_findings_ && depth_ == 2) {
      ++findings_count_;
      if (s != nullptr) reading_.findings.emplace_back(*s);
    }
  }
  void skip_open(bool list) {
    // A finding that is an object or a list counts once, here, before the depth goes up; what it
    // holds does not count.
    if (in_findings_ && depth_ == 2) ++findings_count_;
    if (depth_ == 1 && findings_next_ && list) in_findings_ = true;
    ++depth_;
  }
  // The value that failed opened a container of its own.
  void skip_open_after_failure() { ++depth_; }
  void skip_close() {
    --depth_;
    if (depth_ < 2) in_findings_ = false;
  }

  // ---- a value begins: counted in its list, checked against its place
  bool accept(Want got, const char* found, const Num* num = nullptr) {
    // The count goes up before the type is checked, so that a message about a wrong element gives
    // that element's own index.
    Frame& f = frames_.back();
    Want want;
    if (f.ctx == Ctx::kTop) {
      want = Want::kObject;
    } else if (is_list(f.ctx)) {
      ++f.count;
      // Counted whatever its type is, because read_document goes by the number of findings and not
      // by the texts collected.
      if (f.ctx == Ctx::kTexts && f.key == kFindings) ++findings_count_;
      want = element_want(f.ctx);
    } else {
      want = member_want(f.ctx, f.key);
    }
    if (want == got || (want == Want::kIntOrNull && (got == Want::kInt || got == Want::kNull))) {
      return true;
    }
    if (num != nullptr) return fail_type(want, number_text(*num).c_str());
    return fail_type(want, found);
  }
  bool fail_type(Want want, const char* found) {
    fail(here() + ": expected " + described(want) + ", found " + found);
    return false;
  }
  void number(const Num& n) {
    if (failed_) return skip_scalar(nullptr);
    if (accept(Want::kInt, nullptr, &n)) take_int(n);
  }
  /// v when it lies in lo..hi; else fails with the range.
  bool in_range(const Num& n, int64_t lo, int64_t hi) {
    // The flag is tested first, because v of a huge number is only INT64_MAX and not its value.
    if (!n.huge && n.v >= lo && n.v <= hi) return true;
    fail(here() + ": " + number_text(n) + " is out of range (" + std::to_string(lo) + " to " +
         std::to_string(hi) + ")");
    return false;
  }

  void take_key(std::string_view k);
  void take_int(const Num& n);
  void take_string(std::string_view s);
  void open_object();
  void open_list();
  void close_object();
  void close_list();

  void begin_item(Key first);
  void begin_track_part(Key first);
  bool check_required(const Frame& f);
  void take_event_int(Frame& f, const Num& n);
  void finish_event(bool raw);
  void finish_song();
  void finish_run();
  void finish_setup();
  void finish_pattern();
  void finish_track();
  void finish_song_track();
  void deliver_bytes();
  // Records where make_room_for_header put bytes into the stream that the document does not have.
  // This is a notice to the caller, not a failure: the reading goes on.
  void header_room(int bytes, const std::string& where) {
    if (bytes == 0) return;
    reading_.header_room.push_back(where + ": " + std::to_string(bytes) +
                                   " F8 bytes put before the pattern header, which would start in "
                                   "the last 31 data bytes of a block");
  }

  // Must be declared before parts_ and stream_, which are bound through it: members are
  // initialised in the order of their declaration.
  Reading& reading_;
  DumpParts& parts_ = reading_.parts;
  SequenceStream& stream_ = reading_.parts.sequence;
  std::vector<Frame> frames_;

  bool failed_ = false;
  uint64_t depth_ = 0;  // after a failure: the nesting of the value being read
  bool findings_next_ = false;
  bool in_findings_ = false;
  uint64_t findings_count_ = 0;

  // The document's own members.
  bool song_data_ = false;
  // Held until finish, because it goes to the stream's end whereas the "padding" member may come
  // before "sequence".
  int64_t padding_ = 0;
  // Held as well, because "kind", which decides whether a rest is allowed, may come after "songs".
  // -1 while no song has one.
  int64_t first_song_rest_ = -1;  // the first song with a "rest", for a song data dump

  // The song being read.
  encode::Payload song_{};
  bool song_rest_ = false;
  int next_measure_ = 1;  // the first measure the next run must cover
  struct {
    int64_t from = 0, to = 0;
    // Stays -1 until "beat" or "byte" gives it; finish_run requires one of them before it is used.
    int byte = -1;
  } run_;

  // The setup being read.
  struct {
    encode::Payload payload{};
    uint8_t entries[kBlockPayload] = {};
    // Goes on counting past the size of entries, so that finish_setup can tell the true number
    // when the entries do not fit.
    uint64_t entry_count = 0;
    int end_marker = 0;
    uint8_t rest[kBlockPayload] = {};
    long rest_n = 0;
  } setup_;

  // A list of byte values of a fixed length.
  uint8_t list_[8] = {};
  // Set with the limits by open_list according to the list's owner. It must be no more than the
  // size of list_, since deliver_bytes copies this many.
  uint64_t list_length_ = 0;
  int64_t list_min_ = 0, list_max_ = 0;

  // The pattern being read.
  struct {
    uint64_t item = 0;
    uint64_t header_at = 0;
    uint64_t start_at[4] = {};
    uint64_t list_index[4] = {};
    unsigned given = 0;  // bit t for each track given
  } pattern_;
  // A track of a finished pattern that has tracks not given before it. Kept until finish, where
  // the listing's view of such starts is tested against the whole dump.
  struct PatternCheck {
    uint64_t item, list_index, header_at, start_at;
    unsigned empty_before;
  };
  std::vector<PatternCheck> pattern_checks_;

  // The track (or song track) being read.
  uint64_t f0_at_ = 0;
  // Index of the track in the order C1, C2, BS, RT. It is -1 until "track" has come, and
  // check_required sees to it that finish_track does not run before that.
  int track_ = -1;
  int64_t song_no_ = 0, track_no_ = 0;
  int64_t end_ = 0;
  TrackClock clock_;

  // The event being read.
  int64_t ev_value_[kKeyCount] = {};
  int32_t ev_chord_[2] = {};
  // Shared by "bytes" (1 to 4 of them) and "pattern_header" (the whole header). An event that has
  // both is refused in finish_event.
  uint8_t ev_bytes_[events::kPatternHeaderBytes] = {};
  int ev_bytes_n_ = 0;

  // The end of the stream, and a raw pattern header still open.
  uint8_t unfinished_[4] = {};
  // Above 0 once an unfinished event has been read. From then on open_object refuses further
  // events and items, as these bytes must be the last of the stream.
  int unfinished_n_ = 0;
  // Set by a raw pattern header and cleared by a raw pattern end or by a whole pattern. A song
  // track cannot begin while it is set.
  bool raw_header_open_ = false;
  uint64_t raw_header_item_ = 0;
};

void Reader::take_key(std::string_view k) {
  Frame& f = frames_.back();
  const Key id = key_of(k);
  // Noted before the checks that can fail, so that the findings list is still collected when this
  // very key is refused, for example as given twice.
  if (f.ctx == Ctx::kDoc) findings_next_ = id == kFindings;
  // Has to come before the look into keys_of, because it settles the ctx that this key and the
  // later ones are checked against.
  if (f.ctx == Ctx::kItem) begin_item(id);
  if (f.ctx == Ctx::kTrackPart) begin_track_part(id);
  // begin_item can refuse a song track, and the frame is then still an undecided item.
  if (failed_) return;
  if (id == kNoKey || !keys_of(f.ctx).has(id)) {
    // f.key still names the member before this one, so the place is built from the container's
    // pointer and the key as the document spells it.
    std::string where = pointer(frames_.size() - 1) + "/";
    append_escaped(where, k);
    if (f.ctx == Ctx::kEvent && id != kNoKey && kStructuralKeys.has(id)) {
      fail(where + ": not in a track's events (structural events stand in raw items only)");
    } else if (f.ctx == Ctx::kRawEvent && id == kAt) {
      fail(where + ": not a member of a raw event (raw events are written as listed, " +
           "without time)");
    } else {
      fail(where + ": not a member of " + what_of(f.ctx));
    }
    return;
  }
  if (f.seen.has(id)) {
    fail(member(id) + ": given twice");
    return;
  }
  // Marked as soon as the key is taken, before its value; a second use of the name is then caught
  // even if the first value had no effect.
  f.seen.add(id);
  f.key = id;
}

// An item takes its kind from its first member.
void Reader::begin_item(Key first) {
  Frame& f = frames_.back();
  const std::string where = here_container();
  // The frame below is the sequence list, whose count already includes this item.
  const uint64_t item = frames_[frames_.size() - 2].count - 1;
  // The four sets have no key in common, so whichever member comes first settles the kind, and the
  // order of these tests does not matter.
  if (kF8Keys.has(first)) {
    f.ctx = Ctx::kF8Item;
  } else if (kRawKeys.has(first)) {
    f.ctx = Ctx::kRawItem;
  } else if (kPatternKeys.has(first)) {
    f.ctx = Ctx::kPattern;
    // Before header_at is taken: the F8 bytes that may be put here move the place where the header
    // starts.
    header_room(stream_.make_room_for_header(), where);
    pattern_ = {};
    pattern_.item = item;
    pattern_.header_at = stream_.size();
    // The whole header goes in at once with its members still to come, since the tracks are
    // written after it. Each member is then set in place at header_at plus its offset, whatever
    // their order.
    uint8_t header[events::kPatternHeaderBytes] = {};
    header[0] = encode::status_of(Kind::kPatternHeader);
    // Two bytes for each of four tracks, all marked empty; finish_track overwrites the pair of
    // each track that is given.
    for (int i = 0; i < 8; ++i) header[encode::kPointersAt + i] = encode::kEmptyPointerByte;
    stream_.put(header, sizeof header);
  } else if (kSongTrackKeys.has(first)) {
    if (raw_header_open_) {
      fail(where + ": a song track cannot follow the pattern header of /sequence/" +
           std::to_string(raw_header_item_) + ", which has no pattern end");
      return;
    }
    f.ctx = Ctx::kSongTrack;
    song_no_ = track_no_ = 0;
    f0_at_ = stream_.size();
    // The second byte, made of song and track number, is known for certain only when the object
    // closes; finish_song_track sets it.
    const uint8_t start[2] = {encode::status_of(Kind::kTrackStart), 0};
    stream_.put(start, 2);
    clock_.start();
  }
  // Any other first member is not a member of an item.
}

// Does for the parts of a pattern what begin_item does for items: "f8" makes an F8 run, any track
// member a track, and other keys leave the frame undecided for take_key to refuse.
void Reader::begin_track_part(Key first) {
  Frame& f = frames_.back();
  if (kF8Keys.has(first)) {
    f.ctx = Ctx::kTrackF8;
  } else if (kTrackKeys.has(first)) {
    f.ctx = Ctx::kTrack;
    track_ = -1;
    f0_at_ = stream_.size();
    // The 0 stands in for the byte that "code" gives. The start is written at the first member, so
    // that events find it in the stream even if "code" comes after them.
    const uint8_t start[2] = {encode::status_of(Kind::kTrackStart), 0};
    stream_.put(start, 2);
    clock_.start();
  }
}

// Checks a number against the range of its place and stores it. The type has been checked by
// accept, so the cases without a key test rely on member_want letting integers through for the
// expected keys only.
void Reader::take_int(const Num& n) {
  Frame& f = frames_.back();
  switch (f.ctx) {
    case Ctx::kEvent:
    case Ctx::kRawEvent:
      take_event_int(f, n);
      return;
    case Ctx::kBytes:
      if (!in_range(n, list_min_, list_max_)) return;
      // count is 1 for the first element, hence the - 1. Elements past the buffer are checked but
      // dropped; close_list then refuses the list by its count.
      if (f.count <= sizeof list_) list_[f.count - 1] = static_cast<uint8_t>(n.v);
      return;
    case Ctx::kChord: {
      const events::Form& chord = *event_tables().kinds[kChord].form;
      if (f.count > 2) return;  // the length is told at the list's end
      const events::Field& field = chord.fields[f.count - 1];
      if (in_range(n, field.min, field.max)) ev_chord_[f.count - 1] = static_cast<int32_t>(n.v);
      return;
    }
    case Ctx::kEntries:
      if (!in_range(n, 0, 127)) return;
      if (n.v == kSetupEndMarkers[0] || n.v == kSetupEndMarkers[1]) {
        fail(here() + ": " + number_text(n) + " would end the list (an entry is 0 to 127 but " +
             "not 70 or 56)");
        return;
      }
      // Extra entries are counted without being stored, and finish_setup refuses the number.
      if (setup_.entry_count < sizeof setup_.entries) {
        setup_.entries[setup_.entry_count] = static_cast<uint8_t>(n.v);
      }
      ++setup_.entry_count;
      return;
    case Ctx::kDoc:
      switch (f.key) {
        case kVekDump:
          if (n.huge || n.v != 1) {
            fail(here() + ": " + number_text(n) +
                 " is not a version of the document this program reads (1)");
          }
          return;
        case kDevice:
          if (in_range(n, 0, 15)) parts_.device = static_cast<uint8_t>(n.v);
          return;
        case kFormat:
          if (n.huge || (n.v != 0x7E && n.v != 0x0A)) {
            fail(here() + ": " + number_text(n) + " is neither 126 (7E) nor 10 (0A)");
            return;
          }
          parts_.format = static_cast<uint8_t>(n.v);
          return;
        case kPadding:
          if (in_range(n, 0, events::kMaxF8Run)) padding_ = n.v;
          return;
        default:
          return;
      }
    case Ctx::kSong:
      if (f.key == kTempo && in_range(n, 0, 255))
        song_[layout::kSongTempoAt] = static_cast<uint8_t>(n.v);
      return;
    case Ctx::kRun:
      if (f.key == kByte) {
        if (in_range(n, 0, 127)) run_.byte = static_cast<int>(n.v);
      } else if (in_range(n, 1, layout::kSongMeasures)) {
        (f.key == kFrom ? run_.from : run_.to) = n.v;
      }
      return;
    case Ctx::kSetup:
      if (f.key == kClick) {
        // Shown as byte 0 + 256 x byte 1; each byte is a payload byte.
        if (n.huge || n.v < 0 || n.v > 0x7FFF || (n.v & 0x80) != 0) {
          // Bit 7 of the low byte must be clear and the high byte at most 127. 300 is 0x012C and
          // gives the bytes 44 and 1; 200 is 0xC8 and is refused although it is below the upper
          // limit.
          fail(here() + ": " + number_text(n) +
               " is out of range (byte 0 and byte 1 each 0 to 127)");
          return;
        }
        setup_.payload[0] = static_cast<uint8_t>(n.v & 0xFF);
        setup_.payload[1] = static_cast<uint8_t>(n.v >> 8);
      } else if (f.key == kEndMarker) {
        if (n.huge || (n.v != kSetupEndMarkers[0] && n.v != kSetupEndMarkers[1])) {
          fail(here() + ": " + number_text(n) + " is neither 70 nor 56 (nor null)");
          return;
        }
        setup_.end_marker = static_cast<int>(n.v);
      } else if (in_range(n, 0, 127)) {
        setup_.payload[2 + (f.key - kClock)] = static_cast<uint8_t>(n.v);
      }
      return;
    case Ctx::kPattern: {
      if (!in_range(n, 0, 255)) return;
      // "pattern", "bars" and "tempo" are the integer members of a pattern, so what is left after
      // the first two is the tempo.
      const int at = f.key == kPattern ? 1
                     : f.key == kBars  ? layout::kPatternBarsAt
                                       : layout::kPatternTempoAt;
      stream_.set(pattern_.header_at + static_cast<uint64_t>(at), static_cast<uint8_t>(n.v));
      return;
    }
    case Ctx::kTrack:
      if (f.key == kCode) {
        if (in_range(n, 0, 255)) stream_.set(f0_at_ + 1, static_cast<uint8_t>(n.v));
      } else if (in_range(n, 0, events::kMaxTime)) {
        end_ = n.v;
      }
      return;
    case Ctx::kSongTrack:
      if (f.key == kEnd) {
        if (in_range(n, 0, events::kMaxTime)) end_ = n.v;
      } else if (in_range(n, 1, 16)) {
        (f.key == kSong ? song_no_ : track_no_) = n.v;
      }
      return;
    case Ctx::kF8Item:
    case Ctx::kTrackF8:
      // Serves both an F8 item between items and one between a pattern's tracks: the run goes into
      // the stream at the place where it stands in the document.
      if (in_range(n, 0, events::kMaxF8Run)) stream_.put_f8(static_cast<uint64_t>(n.v));
      return;
    default:
      return;
  }
}

void Reader::take_event_int(Frame& f, const Num& n) {
  const EventTables& t = event_tables();
  // The value waits in ev_value_ until the event closes, because its members may come in any order
  // and its kind may not be known yet.
  if (in_range(n, t.min[f.key], t.max[f.key])) ev_value_[f.key] = n.v;
}

void Reader::take_string(std::string_view s) {
  Frame& f = frames_.back();
  if (f.ctx == Ctx::kTexts) {
    (f.key == kFindings ? reading_.findings : reading_.normalised).emplace_back(s);
    return;
  }
  // Going by the key is enough, since accept has let a string through: "beat" as a string occurs
  // only in a measure run and "track" as a string only in a pattern. "rest" has two owners and
  // tests the ctx.
  switch (f.key) {
    case kKind:
      if (s == "all" || s == "song") {
        song_data_ = s == "song";
      } else {
        fail(here() + ": expected \"all\" or \"song\"");
      }
      return;
    case kNibbles:
      if (s == "raw" || s == "ascii") {
        parts_.ascii = s == "ascii";
      } else {
        fail(here() + ": expected \"raw\" or \"ascii\"");
      }
      return;
    case kRest: {
      // The bytes after the map (a song) or after the end marker (the setup).
      const bool song = f.ctx == Ctx::kSong;
      uint8_t* out = song ? song_.data() + 332 : setup_.rest;
      // 332 + 180 = 512, the rest of the song's payload.
      const size_t room = song ? 180 : sizeof setup_.rest;
      const long n = parse_hex(s, out, room);
      if (n < 0) {
        fail(here() + ": expected hex pairs such as \"0A 7F\"");
        return;
      }
      // The setup's rest is not limited here, because its room depends on the number of entries,
      // which may come later; finish_setup checks it.
      if (song && static_cast<size_t>(n) > room) {
        fail(here() + ": " + std::to_string(n) + " bytes, more than the 180 after the map");
        return;
      }
      // Looks at the stored bytes only, as out holds no more than room of them.
      for (long i = 0; i < n && static_cast<size_t>(i) < room; ++i) {
        if (out[i] > 0x7F) {
          char text[96];
          std::snprintf(text, sizeof text, ": byte %ld (%02X) is out of range (00 to 7F)", i,
                        out[i]);
          fail(here() + text);
          return;
        }
      }
      if (f.ctx == Ctx::kSong) {
        // An empty "rest" counts as none, so it is no hindrance in a song data dump.
        song_rest_ = n > 0;
      } else {
        setup_.rest_n = n;
      }
      return;
    }
    case kBeat: {  // a measure run's time signature
      const int b = beat_byte_of(s);
      if (b < 0) {
        fail(here() + ": expected a time signature as the listing shows it, such as \"4/4\" " +
             "(other bytes go in \"byte\")");
        return;
      }
      run_.byte = b;
      return;
    }
    case kName: {
      // Eight bytes must come out, one for each character. Names with bytes outside the printable
      // range have to use "name_bytes".
      bool printable = s.size() == 8;
      for (const char c : s) printable = printable && c >= 0x20 && c <= 0x7E;
      if (!printable) {
        fail(here() + ": expected 8 characters, each from \" \" to \"~\" (other bytes go in " +
             "\"name_bytes\")");
        return;
      }
      for (int i = 0; i < 8; ++i) {
        stream_.set(pattern_.header_at + layout::kPatternNameAt + static_cast<uint64_t>(i),
                    static_cast<uint8_t>(s[static_cast<size_t>(i)]));
      }
      return;
    }
    case kNameBytes:
    case kUnknown: {
      const size_t want = f.key == kNameBytes ? 8 : 6;
      uint8_t b[8];
      // Asks for the exact number of pairs, so a bad digit (-1), too few and too many all end
      // here. The buffer has room for 8, the larger of the two lengths.
      if (parse_hex(s, b, sizeof b) != static_cast<long>(want)) {
        fail(here() + ": expected " + std::to_string(want) + " hex pairs such as \"" +
             (want == 8 ? "41 42 43 44 45 46 47 48" : "00 00 00 00 00 00") + "\"");
        return;
      }
      // Bytes of the pattern header counted from its start: six from 25 on for "unknown".
      const uint64_t at = f.key == kNameBytes ? layout::kPatternNameAt : 25;
      for (size_t i = 0; i < want; ++i) stream_.set(pattern_.header_at + at + i, b[i]);
      return;
    }
    case kTrack: {  // a pattern's track
      static const char* const kNames[4] = {"C1", "C2", "BS", "RT"};
      int t = -1;
      for (int i = 0; i < 4; ++i) {
        if (s == kNames[i]) t = i;
      }
      if (t < 0) {
        fail(here() + ": expected \"C1\", \"C2\", \"BS\" or \"RT\"");
        return;
      }
      if ((pattern_.given >> t & 1) != 0) {
        fail(here() + ": the pattern holds " + kNames[t] + " already (/sequence/" +
             std::to_string(pattern_.item) + "/tracks/" + std::to_string(pattern_.list_index[t]) +
             ")");
        return;
      }
      // The bit is used twice: to refuse the same track later in this pattern, and by
      // finish_pattern to find the tracks that were not given.
      pattern_.given |= 1u << t;
      pattern_.list_index[t] = frames_[frames_.size() - 2].count - 1;
      track_ = t;
      return;
    }
    case kBytes: {
      // Only the count is checked here. Whether the bytes fit the kind and its values is decided
      // in finish_event, when all members are known.
      const long n = parse_hex(s, ev_bytes_, 4);
      if (n < 1 || n > 4) {
        fail(here() + ": expected the event's 1 to 4 bytes as hex pairs such as \"A0 05\"");
        return;
      }
      ev_bytes_n_ = static_cast<int>(n);
      return;
    }
    case kPatternHeader:
      if (parse_hex(s, ev_bytes_, sizeof ev_bytes_) != events::kPatternHeaderBytes ||
          ev_bytes_[0] != encode::status_of(Kind::kPatternHeader)) {
        fail(here() + ": expected 32 hex pairs, F3 first");
      }
      return;
    case kUnfinished: {
      uint8_t b[4];
      const long n = parse_hex(s, b, sizeof b);
      const events::Form* form = n >= 1 ? events::form_of(b[0]) : nullptr;
      // The count must be below the length of the form that the first byte selects; with all its
      // bytes the event would be a whole one. The null test comes before the form is used, and
      // covers text that is not hex as well.
      if (n < 1 || n > 3 || form == nullptr || form->length > 4 || n >= form->length) {
        fail(here() + ": expected the first bytes of an event that the stream ends inside " +
             "(fewer than its length) as hex pairs such as \"D0 05\"");
        return;
      }
      std::memcpy(unfinished_, b, static_cast<size_t>(n));
      unfinished_n_ = static_cast<int>(n);
      return;
    }
    default:
      return;
  }
}

// Picks the new frame's context from the one it opens in, and clears the state that the object
// gathers, so that nothing carries over from the song, run, setup or event before it.
void Reader::open_object() {
  Frame& f = frames_.back();
  Ctx next = Ctx::kDoc;
  switch (f.ctx) {
    case Ctx::kTop:
      next = Ctx::kDoc;
      break;
    case Ctx::kDoc:  // the setup
      next = Ctx::kSetup;
      setup_ = {};
      break;
    case Ctx::kSongs:
      next = Ctx::kSong;
      song_ = {};
      song_rest_ = false;
      break;
    case Ctx::kMeasures:
      next = Ctx::kRun;
      run_ = {};
      break;
    case Ctx::kSequence:
      if (unfinished_n_ > 0) {
        fail(here() + ": no item may follow the unfinished event that ends the stream");
        return;
      }
      next = Ctx::kItem;
      break;
    case Ctx::kTracks:
      next = Ctx::kTrackPart;
      break;
    case Ctx::kEvents:
      next = Ctx::kEvent;
      ev_bytes_n_ = 0;
      break;
    case Ctx::kRawEvents:
      if (unfinished_n_ > 0) {
        fail(here() + ": no event may follow an unfinished one");
        return;
      }
      next = Ctx::kRawEvent;
      ev_bytes_n_ = 0;
      break;
    default:
      return;  // not reached: no other place takes an object
  }
  // Kept as the last step: f refers into frames_, and adding an element may move the vector's
  // contents.
  frames_.emplace_back(next);
}

void Reader::open_list() {
  Frame& f = frames_.back();
  Ctx next = Ctx::kTexts;
  switch (f.key) {
    case kSongs:
      next = Ctx::kSongs;
      break;
    case kSequence:
      next = Ctx::kSequence;
      break;
    case kNormalised:
    case kFindings:
      next = Ctx::kTexts;
      break;
    case kVoices:
    case kBend:
    case kVolume:
    case kPan:
    case kBeat:
      // One context for five members. The owner sets length and range: 0 to 127 for a song's
      // payload bytes, 0 to 255 for a pattern's header bytes, where "voices" has 4 values and
      // "beat" 2.
      next = Ctx::kBytes;
      if (f.ctx == Ctx::kSong) {
        list_length_ = f.key == kBend ? 7 : 8;
        list_min_ = 0;
        list_max_ = 127;
      } else {  // a pattern's voices and beat: data bytes of its header
        list_length_ = f.key == kVoices ? 4 : 2;
        list_min_ = 0;
        list_max_ = 255;
      }
      break;
    case kMeasures:
      next = Ctx::kMeasures;
      // Each song's map starts again at measure 1.
      next_measure_ = 1;
      break;
    case kPatternSequence:
      next = Ctx::kEntries;
      break;
    case kTracks:
      next = Ctx::kTracks;
      break;
    case kEvents:
      next = Ctx::kEvents;
      break;
    case kRaw:
      next = Ctx::kRawEvents;
      break;
    case kChord:
      next = Ctx::kChord;
      break;
    default:
      return;  // not reached: no other member takes a list
  }
  Frame list(next);
  // accept and fail need it to tell "findings" from "normalised", as both have the ctx kTexts.
  list.key = f.key;  // which list, for the lists of the same kind
  frames_.push_back(list);
}

// Names the first missing member in the order of kRequired, and passes a ctx that has no entry. It
// must run while the object's frame is on top, as member builds its place from there.
bool Reader::check_required(const Frame& f) {
  for (const Required& r : kRequired) {
    if (r.ctx != f.ctx) continue;
    for (const Key k : r.keys) {
      if (!f.seen.has(k)) {
        fail(member(k) + ": missing");
        return false;
      }
    }
  }
  return true;
}

void Reader::close_object() {
  Frame& f = frames_.back();
  // Comes before the finishing methods, which take the values of required members without asking
  // whether they were given.
  if (!check_required(f)) return;
  switch (f.ctx) {
    case Ctx::kSong:
      finish_song();
      return;
    case Ctx::kRun:
      finish_run();
      return;
    case Ctx::kSetup:
      finish_setup();
      return;
    // Still undecided at its end means that no key came at all: a key that fits no kind would have
    // failed in take_key.
    case Ctx::kItem:
      fail(here_container() + ": an empty item (a pattern, a song track, {\"f8\": N} or " +
           "{\"raw\": [...]} is expected)");
      return;
    case Ctx::kTrackPart:
      fail(here_container() + ": an empty object (a track or {\"f8\": N} is expected)");
      return;
    case Ctx::kPattern:
      finish_pattern();
      return;
    case Ctx::kTrack:
      finish_track();
      return;
    case Ctx::kSongTrack:
      finish_song_track();
      return;
    case Ctx::kEvent:
      finish_event(false);
      return;
    case Ctx::kRawEvent:
      finish_event(true);
      return;
    default:
      return;
  }
}

void Reader::close_list() {
  Frame& f = frames_.back();
  switch (f.ctx) {
    case Ctx::kBytes:
      if (f.count != list_length_) {
        fail(here_container() + ": holds " + std::to_string(f.count) + " values, expected " +
             std::to_string(list_length_));
        return;
      }
      deliver_bytes();
      return;
    case Ctx::kChord:
      if (f.count != 2) {
        fail(here_container() + ": holds " + std::to_string(f.count) +
             " values, expected 2 ([ROOT, TYPE])");
      }
      return;
    case Ctx::kMeasures:
      // next_measure_ is one past the last measure covered, so a full map of 299 leaves 300.
      // finish_run rules out gaps and overlaps, which makes the end of the last run enough to
      // test.
      if (next_measure_ != layout::kSongMeasures + 1) {
        fail(here_container() + ": the runs cover measures 1 to " +
             std::to_string(next_measure_ - 1) + ", not 1 to 299");
      }
      return;
    default:
      return;
  }
}

// A list of byte values is complete: into the song header or the pattern header.
void Reader::deliver_bytes() {
  // The list's own frame is still on top, so its owner, whose key names the list, is one below.
  const Frame& owner = frames_[frames_.size() - 2];
  if (owner.ctx == Ctx::kSong) {
    const int at = owner.key == kVoices   ? layout::kSongVoicesAt
                   : owner.key == kBend   ? layout::kSongPitchBendAt
                   : owner.key == kVolume ? layout::kSongVolumesAt
                                          : layout::kSongPansAt;
    std::memcpy(song_.data() + at, list_, list_length_);
    return;
  }
  const int at = owner.key == kVoices ? layout::kPatternVoicesAt : layout::kPatternBeatAt;
  for (uint64_t i = 0; i < list_length_; ++i) {
    stream_.set(pattern_.header_at + static_cast<uint64_t>(at) + i, list_[i]);
  }
}

void Reader::finish_song() {
  ++parts_.song_count;
  // Only the first such song is kept, for the message in finish; its index is the count less one,
  // as the count has just been raised.
  if (song_rest_ && first_song_rest_ < 0) {
    first_song_rest_ = static_cast<int64_t>(parts_.song_count - 1);
  }
  // song_count goes on counting past the songs that are stored, so the two can differ and finish
  // checks the count.
  if (parts_.songs.size() < encode::kMaxSongBlocks) parts_.songs.push_back(song_);
}

void Reader::finish_run() {
  const Frame& f = frames_.back();
  const bool beat = f.seen.has(kBeat);
  const bool byte = f.seen.has(kByte);
  if (!beat && !byte) {
    fail(member(kBeat) + ": missing (or \"byte\")");
    return;
  }
  if (beat && byte) {
    fail(member(kByte) + ": given with \"beat\" (a run has one of them)");
    return;
  }
  // Runs have to join without gap or overlap: after a run from 1 to 16 the next must start at 17.
  // This also refuses runs given out of order.
  if (run_.from != next_measure_) {
    fail(member(kFrom) + ": " + std::to_string(run_.from) + " where " +
         std::to_string(next_measure_) +
         " is expected (the runs cover measures 1 to 299 in order)");
    return;
  }
  if (run_.to < run_.from) {
    fail(member(kTo) + ": " + std::to_string(run_.to) + " is below from (" +
         std::to_string(run_.from) + ")");
    return;
  }
  for (int64_t m = run_.from; m <= run_.to; ++m) {
    // Measure 1 is the first byte of the map. take_int has kept both ends within the number of
    // measures, so the index stays inside it.
    song_[static_cast<size_t>(layout::kSongMeasuresAt + m - 1)] = static_cast<uint8_t>(run_.byte);
  }
  next_measure_ = static_cast<int>(run_.to) + 1;
}

void Reader::finish_setup() {
  const Frame& f = frames_.back();
  const uint64_t n = setup_.entry_count;
  const uint64_t rest = static_cast<uint64_t>(setup_.rest_n);
  encode::Payload& p = setup_.payload;
  if (setup_.end_marker < 0) {
    // The list runs to the end of the payload.
    if (n != kSetupEntryRoom) {
      fail(member(kPatternSequence) + ": " + std::to_string(n) +
           " entries; with \"end_marker\" null the entries fill the payload (" +
           std::to_string(kSetupEntryRoom) + ")");
      return;
    }
    if (f.seen.has(kRest) && rest > 0) {
      fail(member(kRest) + ": no room after a pattern sequence that fills the payload");
      return;
    }
    std::memcpy(p.data() + kSetupEntriesAt, setup_.entries, n);
  } else {
    // Must pass before the copies below, as neither the number of entries nor that of rest bytes
    // has been limited until now. The 1 is the end marker.
    if (n + 1 + rest > kSetupEntryRoom) {
      // The entries that would fit with this rest: 10 bytes of rest leave 501 - 1 - 10 = 490.
      // Tested first so that a rest longer than the room gives 0 and does not wrap below zero.
      const uint64_t fit = rest + 1 < kSetupEntryRoom ? kSetupEntryRoom - 1 - rest : 0;
      fail(member(kPatternSequence) + ": " + std::to_string(n) + " entries do not fit: with " +
           "the end marker and " + std::to_string(rest) + " bytes of rest, " + std::to_string(fit) +
           " fit");
      return;
    }
    std::memcpy(p.data() + kSetupEntriesAt, setup_.entries, n);
    p[kSetupEntriesAt + n] = static_cast<uint8_t>(setup_.end_marker);
    std::memcpy(p.data() + kSetupEntriesAt + n + 1, setup_.rest, rest);
  }
  parts_.has_setup = true;
  parts_.setup = p;
}

void Reader::finish_pattern() {
  const Frame& f = frames_.back();
  const bool name = f.seen.has(kName);
  const bool name_bytes = f.seen.has(kNameBytes);
  if (!name && !name_bytes) {
    fail(member(kName) + ": missing (or \"name_bytes\")");
    return;
  }
  if (name && name_bytes) {
    fail(member(kNameBytes) + ": given with \"name\" (a pattern has one of them)");
    return;
  }
  // Written when the object closes, so "tracks" and the other members may come in any order and
  // the end still follows the last track.
  stream_.put(encode::status_of(Kind::kPatternEnd));
  // This pattern end also closes a raw header left open before it.
  raw_header_open_ = false;
  unsigned empty_before = 0;
  // Goes by track number and not by the order in the document. With only BS (t = 2) given, C1 and
  // C2 set bits 0 and 1, so BS is noted with empty_before = 3; nothing is noted when the tracks
  // given have none missing before them.
  for (int t = 0; t < 4; ++t) {
    if ((pattern_.given >> t & 1) == 0) {
      empty_before |= 1u << t;
      continue;
    }
    if ((empty_before & ((1u << t) - 1)) != 0) {
      pattern_checks_.push_back({pattern_.item, pattern_.list_index[t], pattern_.header_at,
                                 pattern_.start_at[t], empty_before & ((1u << t) - 1)});
    }
  }
}

void Reader::finish_track() {
  // Takes the clock on to the track's end before the end byte is put; an end before the last event
  // cannot be written and is refused.
  if (!clock_.reach(stream_, end_)) {
    fail(member(kEnd) + ": " + std::to_string(end_) + " is before the time of the last event (" +
         std::to_string(clock_.time()) + ")");
    return;
  }
  stream_.put(encode::status_of(Kind::kTrackEnd));
  const int64_t v = encode::track_pointer(pattern_.header_at, f0_at_);
  if (v > encode::kMaxTrackPointer) {
    fail(here_container() + ": the track starts " + std::to_string(v) +
         " data bytes (block boundaries counted twice) after its pattern header, more than a " +
         "track pointer holds (" + std::to_string(encode::kMaxTrackPointer) + ")");
    return;
  }
  // Two bytes for each track, by its fixed number: BS (2) has its pair 4 bytes after the first
  // pointer.
  const uint64_t at = pattern_.header_at + encode::kPointersAt + 2 * static_cast<uint64_t>(track_);
  // High byte first: 300 is written as 1 and 44. The limit above keeps the value within what the
  // pair holds.
  stream_.set(at, static_cast<uint8_t>(v >> 8));
  stream_.set(at + 1, static_cast<uint8_t>(v));
  pattern_.start_at[track_] = f0_at_;
}

void Reader::finish_song_track() {
  // Both numbers run from 1 to 16 in the document and from 0 in the byte: song 2, track 3 gives 1
  // x 16 + 2 = 18 (0x12). Set here because the two may come after the events.
  stream_.set(f0_at_ + 1, static_cast<uint8_t>((song_no_ - 1) * 16 + (track_no_ - 1)));
  if (!clock_.reach(stream_, end_)) {
    fail(member(kEnd) + ": " + std::to_string(end_) + " is before the time of the last event (" +
         std::to_string(clock_.time()) + ")");
    return;
  }
  stream_.put(encode::status_of(Kind::kTrackEnd));
}

// Settles the kind from the one naming member, refuses members that do not belong to it, gathers
// the fields, and only then moves the clock and writes. The checks come first so that a refused
// event puts nothing in the stream.
void Reader::finish_event(bool raw) {
  const Frame& f = frames_.back();
  const EventTables& tables = event_tables();
  const KeySet naming = f.seen & kNamingKeys;
  if (!naming.any()) {
    fail(here_container() + ": no event: expected a member that names one (delta, note, " +
         "channel, program, control, tilde, velo_off, offset, p, chord or f8" +
         (raw ? ", or a structural one" : "") + ")");
    return;
  }
  // With two naming members the one earlier in the Key enum counts as the kind and the other is
  // reported, whichever came first in the document.
  const Key kind_key = naming.first();
  KeySet others = naming;
  others.remove(kind_key);
  if (others.any()) {
    fail(member(others.first()) + ": given with \"" + kind_name(kind_key) +
         "\" (an event is of one kind)");
    return;
  }
  const EventKind& kind = tables.kinds[kind_key];
  // Handled before kind.form is used, since the first bytes of an event need not have a form under
  // this name. finish puts them after everything else.
  if (kind_key == kUnfinished) {
    const KeySet extra = f.seen.without(KeySet{kUnfinished});
    if (extra.any()) fail(member(extra.first()) + ": not a member of an unfinished event");
    return;  // put at the end of the stream
  }
  KeySet allowed = kind.members;
  allowed.add(kAt);
  const bool run = kind_key == kF8 || kind_key == kPatternHeader || kind_key == kUnfinished;
  // An F8 run and a pattern header are written from their own member, so "bytes" has no meaning
  // for them.
  if (!run) allowed.add(kBytes);
  const KeySet extra = f.seen.without(allowed);
  if (extra.any()) {
    fail(member(extra.first()) + ": not a member of a " + kind_name(kind_key) + " event");
    return;
  }
  int32_t values[3] = {};
  for (int i = 0; i < kind.form->field_count; ++i) {
    if (kind.form->fields_in_list) {
      // close_list has made sure that the chord list holds two values, both in range.
      values[i] = ev_chord_[i];
      continue;
    }
    if (!f.seen.has(kind.fields[i])) {
      fail(member(kind.fields[i]) + ": missing");
      return;
    }
    values[i] = static_cast<int32_t>(ev_value_[kind.fields[i]]);
  }
  const Kind k = kind.form->kind;
  // Raw events carry no time, and a delta is itself the passing of time, so neither needs "at".
  // Any other event in a track has to bring the clock to its time before its bytes go in.
  if (!raw && k != Kind::kDelta) {
    if (!f.seen.has(kAt)) {
      fail(member(kAt) + ": missing");
      return;
    }
    const int64_t at = ev_value_[kAt];
    if (!clock_.reach(stream_, at)) {
      fail(member(kAt) + ": " + std::to_string(at) +
           " is before the time of the event before it (" + std::to_string(clock_.time()) + ")");
      return;
    }
  }
  switch (k) {
    case Kind::kF8:
      stream_.put_f8(static_cast<uint64_t>(ev_value_[kF8]));
      return;
    case Kind::kPatternHeader:
      header_room(stream_.make_room_for_header(), here_container());
      stream_.put(ev_bytes_, events::kPatternHeaderBytes);
      raw_header_open_ = true;
      // The stack here is sequence, raw item, its list of events, this event, so the sequence is
      // the fourth frame from the top.
      raw_header_item_ = frames_[frames_.size() - 4].count - 1;
      return;
    default:
      break;
  }
  uint8_t b[4];
  // Given bytes are passed on to be checked against the kind and the values; without them the
  // values alone make the event. A result of 0 is a refusal.
  const int n = encode::event_bytes(k, values, f.seen.has(kBytes) ? ev_bytes_ : nullptr,
                                    f.seen.has(kBytes) ? ev_bytes_n_ : 0, b);
  if (n == 0) {
    fail(member(kBytes) + ": not the bytes of a " + kind_name(kind_key) + " event (" + forms_of(k) +
         ")");
    return;
  }
  if (k == Kind::kDelta && !raw) {
    // A track's delta goes through the clock and not straight into the stream, so that the time it
    // stands for counts towards the "at" of later events. Raw deltas are put as they are.
    clock_.hold_delta(b, n, values[0]);
    return;
  }
  if (k == Kind::kPatternEnd) raw_header_open_ = false;
  stream_.put(b, static_cast<size_t>(n));
}

void Reader::finish() {
  parts_.song_data = song_data_;
  // Must come before the checks below, which ask for the number of blocks and the size: padding
  // and unfinished bytes are part of the stream.
  stream_.finish(static_cast<uint64_t>(padding_), unfinished_, unfinished_n_);
  if (!song_data_) {
    // With more than 8 songs the one at index 8 is the first too many, hence the place in the
    // message.
    if (parts_.song_count > 8) {
      fail("/songs/8: a full dump holds at most 8 song headers");
      return;
    }
    if (parts_.has_setup && parts_.song_count < 8) {
      fail("/setup: the setup block of a full dump follows 8 song headers; /songs holds " +
           std::to_string(parts_.song_count));
      return;
    }
    // Asked of the finished stream and not of the document's items, so padding alone can also make
    // the setup block necessary.
    if (encode::sequence_blocks(parts_) > 0 && !parts_.has_setup) {
      fail("/setup: missing (the sequence blocks of a full dump follow the setup block)");
      return;
    }
  } else {
    if (parts_.has_setup) {
      fail("/setup: a song data dump holds no setup block");
      return;
    }
    if (first_song_rest_ >= 0) {
      fail("/songs/" + std::to_string(first_song_rest_) +
           "/rest: the 332-byte song headers of a song data dump hold nothing after the map");
      return;
    }
  }
  if (encode::block_count(parts_) == 0) {
    fail("the document holds no block: nothing to write");
    return;
  }
  const uint64_t size = encode::dump_size(parts_);
  if (size > encode::kMaxDumpBytes) {
    fail("the dump would be " + std::to_string(size) + " bytes, more than the 64 MB that w writes");
    return;
  }
  static const char* const kNames[4] = {"C1", "C2", "BS", "RT"};
  for (const PatternCheck& c : pattern_checks_) {
    // Needs the dump complete, which is why the patterns could not settle this as they closed. It
    // comes last, after the checks on the dump's shape and size.
    if (!encode::read_as_empty_track(parts_, c.header_at, c.start_at, c.empty_before)) continue;
    // The lowest bit is the first track that is missing: 3 gives 0, which is C1.
    const int empty = std::countr_zero(c.empty_before);
    fail("/sequence/" + std::to_string(c.item) + "/tracks/" + std::to_string(c.list_index) +
         ": the listing would take this track start for that of " + kNames[empty] +
         ", whose pointer is empty; an {\"f8\": 1} item before the pattern moves it");
    return;
  }
}

}  // namespace

// Runs the parser over the whole source even after the reader has refused a value, so that later
// findings are collected and a fault in the JSON further on is still noticed. The order of the
// tests sets which outcome wins: read failure, not JSON, findings, refused, taken.
void read_document(Source& in, Reading& reading) {
  Reader reader(reading);
  json::Parser<Reader> parser(in, reader);
  const bool whole = parser.parse();
  // Before the test for a whole document, since a source that fails also cuts the text short and
  // would otherwise be reported as bad JSON.
  if (parser.read_failed()) {
    reading.outcome = Reading::Outcome::kReadFailed;
    return;
  }
  if (!whole) {
    const json::Place at = parser.place();
    char text[160];
    std::snprintf(text, sizeof text, "line %" PRIu64 ", column %" PRIu64 ": not JSON (%s)", at.line,
                  at.column, json::reason(parser.fault()));
    // Replaces any message the reader left, as text that is not JSON outweighs a value out of
    // place.
    reading.outcome = Reading::Outcome::kNotJson;
    reading.message = text;
    return;
  }
  // The findings come before anything else that is wrong.
  if (reader.findings_count() > 0) {
    reading.outcome = Reading::Outcome::kFindings;
    return;
  }
  // finish works on a complete and valid stream, so it is left out after a failure; it can itself
  // fail, which is why failed is asked again for the outcome.
  if (!reader.failed()) reader.finish();
  reading.outcome = reader.failed() ? Reading::Outcome::kRefused : Reading::Outcome::kTaken;
}

}  // namespace vek::document
