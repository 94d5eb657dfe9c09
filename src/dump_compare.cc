#include "dump_compare.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "event_forms.h"

namespace vek {

namespace {

// A value is one 64-bit token: its type in bits 0 to 3, the member name's id
// in bits 4 to 19 (0 for an element of a list or the document itself), and
// a 44-bit payload: the integer, the offset of a string, the index of a
// number kept aside, or for a list or an object the number of tokens it
// takes, itself included, so that the next value is found without a walk.
// A list or an object is followed by its hash (by the rules of the
// comparison, made as it is read), then its members or elements.
enum Type : uint8_t { kNull, kFalse, kTrue, kInt, kNumber, kString, kArray, kObject };

constexpr int kPayloadShift = 20;
constexpr int64_t kPayloadMax = (int64_t{1} << 43) - 1;
constexpr int64_t kPayloadMin = -(int64_t{1} << 43);
constexpr uint32_t kMaxKeys = 0xFFFF;
// Deeper documents are refused, so that the walks below cannot run out of stack.
constexpr size_t kMaxDepth = 200;

inline Type type_of(uint64_t t) {
  return static_cast<Type>(t & 15);
}
inline uint32_t key_of(uint64_t t) {
  return static_cast<uint32_t>(t >> 4) & 0xFFFF;
}
inline int64_t payload_of(uint64_t t) {
  return static_cast<int64_t>(t) >> kPayloadShift;
}
inline uint64_t make_token(Type type, uint32_t key, int64_t payload) {
  return static_cast<uint64_t>(payload) << kPayloadShift | uint64_t{key} << 4 | type;
}
inline bool is_container(Type t) {
  return t == kArray || t == kObject;
}

// The names that the rules below look for have the same ids in every
// document: each tree takes them first.
enum SpecialKey : uint32_t {
  kAt = 1,
  kDelta,
  kF8,
  kSequence,
  kTracks,
  kEvents,
  kPattern,
  kSong,
  kTrack,
  kRaw,
  kNibbles,
  kNormalised,
  kFindings,
  kPadding,
  kSpecialEnd
};
constexpr const char* kSpecialNames[] = {"",       "at",      "delta",      "f8",       "sequence",
                                         "tracks", "events",  "pattern",    "song",     "track",
                                         "raw",    "nibbles", "normalised", "findings", "padding"};

// Where a value stands, as far as the rules of the comparison care.
enum class Ctx : uint8_t {
  kPlain,
  kDoc,     // the document object
  kItems,   // "sequence"
  kItem,    // one of its items
  kTracks,  // a pattern's "tracks"
  kTrack,   // one of them
  kEvents,  // a track's "events"
  kEvent,   // one of them
};

Ctx child_ctx(Ctx parent, uint32_t key, Type type) {
  switch (parent) {
    case Ctx::kDoc:
      return key == kSequence && type == kArray ? Ctx::kItems : Ctx::kPlain;
    case Ctx::kItems:
      return type == kObject ? Ctx::kItem : Ctx::kPlain;
    case Ctx::kItem:
      if (type != kArray) return Ctx::kPlain;
      return key == kTracks ? Ctx::kTracks : key == kEvents ? Ctx::kEvents : Ctx::kPlain;
    case Ctx::kTracks:
      return type == kObject ? Ctx::kTrack : Ctx::kPlain;
    case Ctx::kTrack:
      return key == kEvents && type == kArray ? Ctx::kEvents : Ctx::kPlain;
    case Ctx::kEvents:
      return type == kObject ? Ctx::kEvent : Ctx::kPlain;
    default:
      return Ctx::kPlain;
  }
}

struct NumberValue {
  enum Kind : uint8_t { kSigned, kUnsigned, kFloat } kind = kSigned;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  std::string text;  // a float as written
};

inline uint64_t mix(uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ULL;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBULL;
  x ^= x >> 31;
  return x;
}

uint64_t hash_bytes(std::string_view s) {
  uint64_t h = 0xCBF29CE484222325ULL;
  for (unsigned char c : s) h = (h ^ c) * 0x100000001B3ULL;
  return mix(h ^ s.size());
}

// The hashes of values, by the rules of what is compared: an object's is the
// sum of its members' terms, so that their order does not count; an event's
// is kept without its "at", which the caller adds where it counts.
constexpr uint64_t kArraySeed = 0x243F6A8885A308D3ULL;
constexpr uint64_t kObjectSeed = 0x13198A2E03707344ULL;
inline uint64_t int_hash(int64_t v) {
  return mix(static_cast<uint64_t>(v) * 0x9E3779B97F4A7C15ULL + kInt);
}
inline uint64_t literal_hash(Type t) {
  return mix(t + 1u);
}
inline uint64_t member_term(uint64_t key_hash, uint64_t value_hash) {
  return mix(key_hash ^ value_hash * 3);
}
inline uint64_t element_step(uint64_t h, uint64_t value_hash) {
  return mix(h ^ value_hash) + 0x9E3779B97F4A7C15ULL;
}
uint64_t number_hash(const NumberValue& n) {
  uint64_t bits;
  if (n.kind == NumberValue::kFloat) {
    const double d = n.d == 0 ? 0.0 : n.d;
    std::memcpy(&bits, &d, 8);
  } else {
    bits = n.kind == NumberValue::kSigned ? static_cast<uint64_t>(n.i) : n.u;
  }
  return mix(bits ^ (uint64_t{n.kind} << 60) ^ 0x5555);
}

// What is not compared: the document's members below, "at" where the caller
// leaves it out, F8 items between items and between tracks, the deltas of
// track event lists.
bool skipped_member(Ctx obj, uint32_t key, bool skip_at) {
  if (skip_at && key == kAt) return true;
  return obj == Ctx::kDoc &&
         (key == kNibbles || key == kNormalised || key == kFindings || key == kPadding);
}
bool skipped_element(Ctx list, Type type, uint32_t named) {
  if (type != kObject) return false;
  if (list == Ctx::kItems || list == Ctx::kTracks) return named == kF8;
  return list == Ctx::kEvents && named == kDelta;
}

// The tokens, in one block grown with realloc: nothing is written twice,
// and a large block grows in place where the system can.
class TokenBuffer {
 public:
  TokenBuffer() = default;
  ~TokenBuffer() { std::free(data_); }
  TokenBuffer(const TokenBuffer&) = delete;
  TokenBuffer& operator=(const TokenBuffer&) = delete;

  void push_back(uint64_t t) {
    if (size_ == capacity_) grow();
    data_[size_++] = t;
  }
  uint64_t& operator[](size_t i) { return data_[i]; }
  uint64_t operator[](size_t i) const { return data_[i]; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  void grow() {
    const size_t capacity = capacity_ < 4096 ? 4096 : 2 * capacity_;
    void* data = std::realloc(data_, capacity * sizeof(uint64_t));
    if (data == nullptr) throw std::bad_alloc();
    data_ = static_cast<uint64_t*>(data);
    capacity_ = capacity;
  }
  uint64_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace

struct ParsedDocument::Tree {
  TokenBuffer tokens;
  std::string strings;  // each string as a 4-byte length and its bytes
  std::vector<NumberValue> numbers;
  std::vector<std::string> keys;  // id k is keys[k]; 0 is no name
  std::vector<uint64_t> key_hashes;
  std::vector<uint8_t> names_kind;  // the name is one that names an event's kind

  std::string_view string_at(int64_t offset) const {
    uint32_t n;
    std::memcpy(&n, strings.data() + offset, 4);
    return {strings.data() + offset + 4, n};
  }
  size_t next(size_t i) const {
    const uint64_t t = tokens[i];
    return is_container(type_of(t)) ? i + static_cast<size_t>(payload_of(t)) : i + 1;
  }
  static size_t first(size_t container) { return container + 2; }
  uint64_t scalar_hash(uint64_t tok) const {
    switch (type_of(tok)) {
      case kInt:
        return int_hash(payload_of(tok));
      case kNumber:
        return number_hash(numbers[static_cast<size_t>(payload_of(tok))]);
      case kString:
        return hash_bytes(string_at(payload_of(tok)));
      default:
        return literal_hash(type_of(tok));
    }
  }
};

using Tree = ParsedDocument::Tree;

namespace {

// ---------------------------------------------------------------------------
// Reading

bool names_event_kind(std::string_view name) {
  if (name == "unfinished") return true;
  for (const events::Form& form : events::kForms) {
    if (name == form.key) return true;
  }
  return false;
}

// Builds the tokens; the SAX handler and the reader of event lines both go
// through it, so that a value reads the same either way.
class Builder {
 public:
  explicit Builder(Tree& t) : t_(t) {
    t_.keys.emplace_back();
    t_.key_hashes.push_back(0);
    t_.names_kind.push_back(0);
    for (uint32_t k = 1; k < kSpecialEnd; ++k) intern(kSpecialNames[k]);
    // The names of the members of events, found by their bytes as one word.
    const char ones[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    for (size_t n = 0; n <= 8; ++n) masks_[n] = name_word(ones, n);
    auto know = [&](std::string_view name) {
      if (name.size() > 8) return;
      const uint64_t word = name_word(name.data(), name.size());
      for (const KnownName& k : known_) {
        if (k.id != 0 && k.word == word) return;
      }
      for (size_t slot = word_slot(word);; slot = (slot + 1) % kKnownSlots) {
        if (known_[slot].id == 0) {
          known_[slot] = {word, intern(name)};
          return;
        }
      }
    };
    know("at");
    know("bytes");
    for (const events::Form& form : events::kForms) {
      know(form.key);
      for (int f = 0; f < form.field_count; ++f) know(form.fields[f].key);
    }
  }

  void key(std::string_view name) { pending_key_ = intern(name); }

  void scalar(Type type, int64_t payload, uint64_t hash) {
    const uint32_t k = pending_key_;
    t_.tokens.push_back(make_token(type, k, payload));
    pending_key_ = 0;
    done(hash, k, type, 0);
  }
  void literal(Type type) { scalar(type, 0, literal_hash(type)); }
  void integer(int64_t v) {
    if (v >= kPayloadMin && v <= kPayloadMax) return scalar(kInt, v, int_hash(v));
    NumberValue n;
    n.kind = NumberValue::kSigned;
    n.i = v;
    aside(std::move(n));
  }
  void unsigned_integer(uint64_t v) {
    if (v <= static_cast<uint64_t>(INT64_MAX)) return integer(static_cast<int64_t>(v));
    NumberValue n;
    n.kind = NumberValue::kUnsigned;
    n.u = v;
    aside(std::move(n));
  }
  void floating(double d, std::string_view text) {
    NumberValue n;
    n.kind = NumberValue::kFloat;
    n.d = d;
    n.text = text;
    aside(std::move(n));
  }
  void string(std::string_view s) {
    const uint32_t n = static_cast<uint32_t>(s.size());
    const int64_t at = static_cast<int64_t>(t_.strings.size());
    t_.strings.append(reinterpret_cast<const char*>(&n), 4);
    t_.strings.append(s);
    scalar(kString, at, hash_bytes(s));
  }
  void begin(Type type) {
    const Ctx ctx = frames_.empty() ? (type == kObject ? Ctx::kDoc : Ctx::kPlain)
                                    : child_ctx(frames_.back().ctx, pending_key_, type);
    if (frames_.size() >= kMaxDepth) throw DocumentError("nested more than 200 deep");
    frames_.push_back({t_.tokens.size(), ctx, type, pending_key_, 0,
                       type == kObject ? kObjectSeed : kArraySeed, 0});
    t_.tokens.push_back(make_token(type, pending_key_, 0));
    t_.tokens.push_back(0);  // its hash, at its end
    pending_key_ = 0;
  }
  void end() {
    const Frame f = frames_.back();
    frames_.pop_back();
    const uint64_t size = t_.tokens.size() - f.at;
    t_.tokens[f.at] =
        (t_.tokens[f.at] & ((uint64_t{1} << kPayloadShift) - 1)) | size << kPayloadShift;
    t_.tokens[f.at + 1] = f.hash;
    done(f.hash + f.at_term, f.key, f.type, f.named);
  }

  /// Whether the next value is an element of a track's event list.
  bool in_events() const { return !frames_.empty() && frames_.back().ctx == Ctx::kEvents; }

  /// Takes the one-line event at p (its '{') when it is in the layout's own
  /// form: names and strings of printable ASCII without escapes, integers of
  /// up to 12 digits, lists of such integers, ", " and ": " between them.
  /// Returns the end of the event, or null (nothing taken) for any other form,
  /// which the JSON library then reads. The event lines are nearly all of a
  /// long document; the library reads the rest and checks it, and a null in
  /// the place of each event taken.
  const char* event_line(const char* p, const char* stop);

  bool substituted = false;  ///< events were taken; the library sees one null in their place

 private:
  void aside(NumberValue&& n) {
    const uint64_t hash = number_hash(n);
    t_.numbers.push_back(std::move(n));
    scalar(kNumber, static_cast<int64_t>(t_.numbers.size() - 1), hash);
  }

  // A value is complete: it counts in the hash of the list or object it is in.
  void done(uint64_t hash, uint32_t key, Type type, uint32_t named) {
    if (frames_.empty()) return;
    Frame& parent = frames_.back();
    if (parent.type == kObject) {
      if (parent.named == 0 && t_.names_kind[key]) parent.named = key;
      if (skipped_member(parent.ctx, key, false)) return;
      const uint64_t term = member_term(t_.key_hashes[key], hash);
      if (parent.ctx == Ctx::kEvent && key == kAt) {
        parent.at_term += term;
      } else {
        parent.hash += term;
      }
    } else if (!skipped_element(parent.ctx, type, named)) {
      parent.hash = element_step(parent.hash, hash);
    }
  }

  uint32_t intern(std::string_view name) {
    // Documents use few names, over and over: a small table in front of the map.
    const size_t slot = (name.size() * 31 + (name.empty() ? 0 : name[0] * 7 + name.back())) & 255;
    const uint32_t cached = cache_[slot];
    if (cached != 0) {
      const std::string& known = t_.keys[cached];
      if (known.size() == name.size() && std::memcmp(known.data(), name.data(), name.size()) == 0) {
        return cached;
      }
    }
    auto it = ids_.find(std::string(name));
    uint32_t id;
    if (it != ids_.end()) {
      id = it->second;
    } else {
      if (t_.keys.size() > kMaxKeys) throw DocumentError("more than 65535 different member names");
      id = static_cast<uint32_t>(t_.keys.size());
      t_.keys.emplace_back(name);
      t_.key_hashes.push_back(hash_bytes(name));
      t_.names_kind.push_back(names_event_kind(name));
      ids_.emplace(std::string(name), id);
    }
    cache_[slot] = id;
    return id;
  }

  // The first n (at most 8) bytes at p as one word, the rest 0.
  static uint64_t name_word(const char* p, size_t n) {
    char bytes[8] = {};
    std::memcpy(bytes, p, n);
    uint64_t word;
    std::memcpy(&word, bytes, 8);
    return word;
  }
  static size_t word_slot(uint64_t word) {
    return static_cast<size_t>((word * 0x9E3779B97F4A7C15ULL) >> 58);  // of 64
  }
  // The id of a name known by its word, or 0; the name lies before stop.
  uint32_t known_id(const char* p, size_t n, const char* stop) const {
    if (n > 8) return 0;
    uint64_t word;
    if (stop - p >= 8) {
      std::memcpy(&word, p, 8);
      word &= masks_[n];
    } else {
      word = name_word(p, n);
    }
    for (size_t slot = word_slot(word);; slot = (slot + 1) % kKnownSlots) {
      const KnownName& k = known_[slot];
      if (k.id == 0) return 0;
      if (k.word == word) return k.id;
    }
  }

  struct KnownName {
    uint64_t word;
    uint32_t id;
  };
  static constexpr size_t kKnownSlots = 64;
  KnownName known_[kKnownSlots] = {};
  uint64_t masks_[9] = {};  ///< the first n bytes of a word

  struct Frame {
    size_t at;
    Ctx ctx;
    Type type;
    uint32_t key;    ///< its own name in the object it is in
    uint32_t named;  ///< its first member that names an event's kind
    uint64_t hash;   ///< without "at" in an event
    uint64_t at_term;
  };
  Tree& t_;
  std::vector<Frame> frames_;
  uint32_t pending_key_ = 0;
  std::unordered_map<std::string, uint32_t> ids_;
  uint32_t cache_[256] = {};
};

const char* Builder::event_line(const char* p, const char* stop) {
  // Parsed first and taken only once the whole event has proved to be of
  // the form. Not initialised: this runs once per event.
  struct Part {
    const char* key;
    uint32_t key_size;
    Type type;
    int64_t value;  // a list's: its tokens, itself included
    const char* text;
    uint32_t text_size;
  };
  constexpr int kMostParts = 24;
  Part parts[kMostParts];
  int count = 0;

  auto number = [&](int64_t& v) -> bool {
    bool negative = false;
    if (p < stop && *p == '-') {
      negative = true;
      ++p;
    }
    const char* first = p;
    int64_t u = 0;
    while (p < stop && *p >= '0' && *p <= '9' && p - first < 13) u = u * 10 + (*p++ - '0');
    const ptrdiff_t digits = p - first;
    if (digits == 0 || digits > 12 || (digits > 1 && *first == '0') || (negative && u == 0)) {
      return false;
    }
    v = negative ? -u : u;
    return p < stop && (*p == ',' || *p == '}' || *p == ']');
  };
  auto quoted = [&](const char*& text, uint32_t& size) -> bool {
    if (p >= stop || *p != '"') return false;
    const char* first = ++p;
    while (p < stop && *p != '"') {
      if (*p < 0x20 || *p > 0x7E || *p == '\\') return false;
      ++p;
    }
    if (p >= stop) return false;
    text = first;
    size = static_cast<uint32_t>(p - first);
    ++p;
    return true;
  };

  ++p;  // the '{'
  for (;;) {
    if (count + 12 > kMostParts) return nullptr;
    Part& m = parts[count++];
    if (!quoted(m.key, m.key_size)) return nullptr;
    if (stop - p < 3 || p[0] != ':' || p[1] != ' ') return nullptr;
    p += 2;
    if (*p == '"') {
      m.type = kString;
      if (!quoted(m.text, m.text_size)) return nullptr;
    } else if (*p == '[') {
      m.type = kArray;
      const int list = count - 1;
      ++p;
      if (p < stop && *p == ']') {
        ++p;
      } else {
        for (;;) {
          if (count >= kMostParts) return nullptr;
          Part& e = parts[count++];
          e.type = kInt;
          if (!number(e.value)) return nullptr;
          if (*p == ']') {
            ++p;
            break;
          }
          if (stop - p < 2 || p[0] != ',' || p[1] != ' ') return nullptr;
          p += 2;
        }
      }
      m.value = count - list;
    } else {
      m.type = kInt;
      if (!number(m.value)) return nullptr;
    }
    if (p >= stop) return nullptr;
    if (*p == '}') break;
    if (stop - p < 2 || p[0] != ',' || p[1] != ' ') return nullptr;
    p += 2;
  }
  ++p;  // the '}'
  // The library reads a null in the event's place: only a delimiter may follow it.
  if (p >= stop ||
      !(*p == ',' || *p == ']' || *p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) {
    return nullptr;
  }

  // The tokens and the hash as begin(), the values and end() make them, for
  // an event (the "at" kept apart) in a track's event list.
  TokenBuffer& tokens = t_.tokens;
  const size_t object_at = tokens.size();
  tokens.push_back(0);
  tokens.push_back(0);
  uint64_t hash = kObjectSeed;
  uint64_t at_term = 0;
  uint32_t named = 0;
  for (int i = 0; i < count;) {
    const Part& m = parts[i];
    uint32_t k = known_id(m.key, m.key_size, stop);
    if (k == 0) k = intern({m.key, m.key_size});
    if (named == 0 && t_.names_kind[k]) named = k;
    uint64_t value_hash;
    if (m.type == kString) {
      const std::string_view text(m.text, m.text_size);
      tokens.push_back(make_token(kString, k, static_cast<int64_t>(t_.strings.size())));
      t_.strings.append(reinterpret_cast<const char*>(&m.text_size), 4);
      t_.strings.append(text);
      value_hash = hash_bytes(text);
      ++i;
    } else if (m.type == kArray) {
      tokens.push_back(make_token(kArray, k, m.value + 1));
      value_hash = kArraySeed;
      for (int e = 1; e < m.value; ++e) {
        value_hash = element_step(value_hash, int_hash(parts[i + e].value));
      }
      tokens.push_back(value_hash);
      for (int e = 1; e < m.value; ++e) tokens.push_back(make_token(kInt, 0, parts[i + e].value));
      i += static_cast<int>(m.value);
    } else {
      tokens.push_back(make_token(kInt, k, m.value));
      value_hash = int_hash(m.value);
      ++i;
    }
    const uint64_t term = member_term(t_.key_hashes[k], value_hash);
    if (k == kAt) {
      at_term += term;
    } else {
      hash += term;
    }
  }
  tokens[object_at] = make_token(kObject, 0, static_cast<int64_t>(tokens.size() - object_at));
  tokens[object_at + 1] = hash;
  done(hash + at_term, 0, kObject, named);
  substituted = true;
  return p;
}

// Reads the text for the library a character at a time, handing it a null
// in place of each event line that the builder takes itself.
class Skim {
 public:
  struct Shared {
    const std::string_view* piece;  ///< the one being read
    const std::string_view* last;
    Builder* builder;               ///< null: no event is taken
    const char* end;                ///< of the piece
    const char* resume = nullptr;   ///< where the text goes on after the null
    int spelled = 0;                ///< the letters of the null handed out
    const char* refused = nullptr;  ///< an event line left to the library
  };

  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  Skim(const char* p, Shared* shared) : p_(p), s_(shared) {}

  // At the indentation of an event line, the library gets the null at once.
  // The lines it does not see are not counted in its error messages: the
  // text is read again for one.
  char operator*() const {
    if (s_->resume != nullptr) return "null"[s_->spelled];
    const char c = *p_;
    if ((c == ' ' || c == '{') && s_->builder != nullptr && s_->builder->in_events()) {
      const char* q = p_;
      while (q < s_->end && *q == ' ') ++q;
      if (q < s_->end && *q == '{' && q != s_->refused) {
        if (const char* after = s_->builder->event_line(q, s_->end)) {
          // The events that follow it, ", " and blanks between: one null
          // stands for them all.
          while (after < s_->end && *after == ',') {
            const char* r = after + 1;
            while (r < s_->end && (*r == ' ' || *r == '\n' || *r == '\r' || *r == '\t')) ++r;
            if (r == s_->end || *r != '{' || r == s_->refused) break;
            const char* next = s_->builder->event_line(r, s_->end);
            if (next == nullptr) {
              s_->refused = r;
              break;
            }
            after = next;
          }
          s_->resume = after;
          s_->spelled = 0;
          return 'n';
        }
        s_->refused = q;
      }
    }
    return c;
  }
  Skim& operator++() {
    if (s_->resume == nullptr) {
      ++p_;
    } else if (++s_->spelled == 4) {
      p_ = s_->resume;
      s_->resume = nullptr;
    }
    if (p_ == s_->end && s_->piece != s_->last) {
      ++s_->piece;
      p_ = s_->piece->data();
      s_->end = p_ + s_->piece->size();
    }
    return *this;
  }
  Skim operator++(int) {
    Skim before = *this;
    ++*this;
    return before;
  }
  bool operator==(const Skim& o) const { return p_ == o.p_; }
  bool operator!=(const Skim& o) const { return p_ != o.p_; }

  /// Reads the pieces (none empty, at least one) with the library.
  template <typename Sax>
  static bool parse(const std::vector<std::string_view>& pieces, Builder* builder, Sax* sax) {
    Shared shared{pieces.data(), &pieces.back(), builder, pieces[0].data() + pieces[0].size()};
    const char* end = pieces.back().data() + pieces.back().size();
    return nlohmann::json::sax_parse(Skim(pieces[0].data(), &shared), Skim(end, &shared), sax);
  }

 private:
  const char* p_;
  Shared* s_;
};

class Handler : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit Handler(Builder& b) : b_(b) {}

  bool null() override {
    if (b_.substituted) {  // in place of an event the builder took
      b_.substituted = false;
      return true;
    }
    b_.literal(kNull);
    return true;
  }
  bool boolean(bool v) override {
    b_.literal(v ? kTrue : kFalse);
    return true;
  }
  bool number_integer(number_integer_t v) override {
    b_.integer(v);
    return true;
  }
  bool number_unsigned(number_unsigned_t v) override {
    b_.unsigned_integer(v);
    return true;
  }
  bool number_float(number_float_t v, const string_t& text) override {
    b_.floating(v, text);
    return true;
  }
  bool string(string_t& s) override {
    b_.string(s);
    return true;
  }
  bool binary(binary_t&) override { return false; }  // not in JSON text
  bool start_object(std::size_t) override {
    b_.begin(kObject);
    return true;
  }
  bool key(string_t& k) override {
    b_.key(k);
    return true;
  }
  bool end_object() override {
    b_.end();
    return true;
  }
  bool start_array(std::size_t) override {
    b_.begin(kArray);
    return true;
  }
  bool end_array() override {
    b_.end();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    message = e.what();
    return false;
  }

  std::string message;

 private:
  Builder& b_;
};

// Takes any JSON and keeps only the message of a parse error.
class Checker : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    message = e.what();
    return false;
  }
  std::string message;
};

// ---------------------------------------------------------------------------
// Writing values and paths

// Output to a Writer or to a string.
struct StringOut {
  std::string& s;
  void put(char c) { s.push_back(c); }
  void write(const char* p, size_t n) { s.append(p, n); }
};

template <typename Out>
void put_text(Out& out, std::string_view s) {
  out.write(s.data(), s.size());
}

template <typename Out>
void put_decimal(Out& out, int64_t v) {
  char buf[24];
  char* e = buf + sizeof buf;
  char* p = e;
  uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  do {
    *--p = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (v < 0) *--p = '-';
  out.write(p, static_cast<size_t>(e - p));
}

template <typename Out>
void put_u_escape(Out& out, unsigned v) {
  char buf[6] = {'\\', 'u'};
  for (int i = 0; i < 4; ++i) buf[2 + i] = "0123456789ABCDEF"[(v >> (12 - 4 * i)) & 15];
  out.write(buf, 6);
}

// A JSON string: \" and \\, \uXXXX for every character outside printable
// ASCII (a pair of them above FFFF).
template <typename Out>
void put_string(Out& out, std::string_view s) {
  out.put('"');
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7F) {
      if (c == '"' || c == '\\') out.put('\\');
      out.put(static_cast<char>(c));
      ++i;
      continue;
    }
    if (c < 0x80) {
      put_u_escape(out, c);
      ++i;
      continue;
    }
    // UTF-8, which the library has checked; a broken sequence shows as U+FFFD.
    const int length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    unsigned cp = length == 4 ? c & 7u : length == 3 ? c & 15u : c & 31u;
    bool good = length > 1 && i + static_cast<size_t>(length) <= s.size();
    for (int k = 1; good && k < length; ++k) {
      const unsigned char cc = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
      if ((cc & 0xC0) != 0x80) good = false;
      cp = cp << 6 | (cc & 0x3Fu);
    }
    if (!good) {
      put_u_escape(out, 0xFFFD);
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      put_u_escape(out, 0xD800 + ((cp - 0x10000) >> 10));
      put_u_escape(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      put_u_escape(out, cp);
    }
    i += static_cast<size_t>(length);
  }
  out.put('"');
}

// The one-line form of the layout: ", " between members and elements, ": "
// after names, no blank inside brackets.
template <typename Out>
void put_value(Out& out, const Tree& t, size_t i) {
  const uint64_t tok = t.tokens[i];
  switch (type_of(tok)) {
    case kNull:
      return put_text(out, "null");
    case kFalse:
      return put_text(out, "false");
    case kTrue:
      return put_text(out, "true");
    case kInt:
      return put_decimal(out, payload_of(tok));
    case kNumber: {
      const NumberValue& n = t.numbers[static_cast<size_t>(payload_of(tok))];
      if (n.kind == NumberValue::kSigned) return put_decimal(out, n.i);
      if (n.kind == NumberValue::kFloat) return put_text(out, n.text);
      const std::string digits = std::to_string(n.u);
      return put_text(out, digits);
    }
    case kString:
      return put_string(out, t.string_at(payload_of(tok)));
    case kArray:
    case kObject: {
      const bool object = type_of(tok) == kObject;
      out.put(object ? '{' : '[');
      const size_t end = t.next(i);
      for (size_t c = Tree::first(i); c < end; c = t.next(c)) {
        if (c != Tree::first(i)) put_text(out, ", ");
        if (object) {
          put_string(out, t.keys[key_of(t.tokens[c])]);
          put_text(out, ": ");
        }
        put_value(out, t, c);
      }
      out.put(object ? '}' : ']');
      return;
    }
  }
}

std::string one_line(const Tree& t, size_t i) {
  std::string s;
  StringOut out{s};
  put_value(out, t, i);
  return s;
}

// A JSON Pointer reference token.
void push_key(std::string& path, std::string_view key) {
  path.push_back('/');
  for (char c : key) {
    if (c == '~') {
      path += "~0";
    } else if (c == '/') {
      path += "~1";
    } else {
      path.push_back(c);
    }
  }
}

void push_index(std::string& path, size_t index) {
  path.push_back('/');
  path += std::to_string(index);
}

// ---------------------------------------------------------------------------
// Sequences

constexpr int64_t kNeg = INT64_MIN / 4;

// How much work the search for the most matched pairs may take before the
// differing middle of two lists is taken as one stretch: two long lists
// with nearly nothing in common would otherwise take hours.
constexpr int64_t kStepBudget = int64_t{1} << 31;

// The number of elements of a and b together that a longest common
// subsequence leaves out (Myers' greedy search), or -1 past the budget.
int64_t unmatched_count(const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
  const int64_t n = static_cast<int64_t>(a.size());
  const int64_t m = static_cast<int64_t>(b.size());
  const int64_t most = std::min<int64_t>(n + m, kStepBudget / std::max<int64_t>(n + m, 1) + 1);
  std::vector<int64_t> v(static_cast<size_t>(2 * most + 3), 0);
  const int64_t off = most + 1;
  for (int64_t d = 0; d <= most; ++d) {
    for (int64_t k = -d; k <= d; k += 2) {
      int64_t x = (k == -d || (k != d && v[off + k - 1] < v[off + k + 1])) ? v[off + k + 1]
                                                                           : v[off + k - 1] + 1;
      int64_t y = x - k;
      while (x < n && y < m && a[static_cast<size_t>(x)] == b[static_cast<size_t>(y)]) ++x, ++y;
      v[off + k] = x;
      if (x >= n && y >= m) return d;
    }
  }
  return -1;
}

// The matched pairs of x and y (x the longer) that the rules choose: the
// most pairs of equal elements; among those the most whose weight bonus is
// 1 (equal "at"); among those the one taken from the front, preferring at
// each step a match, then leaving out an element of A, then one of B (A is
// y when `swapped`). A table of the best score from every cell to the end,
// kept to the band of diagonals that a path with the fewest unmatched
// elements stays in, rows over x: time of the order of the length times the
// number of differences. Only every K-th row is kept; the walk from the front
// computes the rows of each stretch of K again.
template <typename Bonus>
void band_matches(const std::vector<int32_t>& cx, const std::vector<int32_t>& cy, int64_t common,
                  Bonus bonus, bool swapped, std::vector<std::pair<size_t, size_t>>& matches) {
  const int64_t nx = static_cast<int64_t>(cx.size());
  const int64_t ny = static_cast<int64_t>(cy.size());
  const int64_t del = nx - common;
  const int64_t ins = ny - common;
  const int64_t width = std::min(ny, del + ins) + 1;
  auto lo = [&](int64_t i) { return std::max<int64_t>(0, i - del); };
  auto hi = [&](int64_t i) { return std::min<int64_t>(ny, i + ins); };
  auto get = [&](const int64_t* row, int64_t i, int64_t j) {
    return j < lo(i) || j > hi(i) ? kNeg : row[j - lo(i)];
  };
  auto weight = [&](int64_t i, int64_t j) {
    return (int64_t{1} << 32) + (bonus(static_cast<size_t>(i), static_cast<size_t>(j)) ? 1 : 0);
  };
  auto compute = [&](int64_t i, const int64_t* next, int64_t* row) {
    const int64_t l = lo(i), h = hi(i);
    for (int64_t j = h; j >= l; --j) {
      if (i == nx && j == ny) {
        row[j - l] = 0;
        continue;
      }
      int64_t best = kNeg;
      if (i < nx) {
        if (j < ny && cx[static_cast<size_t>(i)] == cy[static_cast<size_t>(j)]) {
          const int64_t s = get(next, i + 1, j + 1);
          if (s > kNeg) best = s + weight(i, j);
        }
        best = std::max(best, get(next, i + 1, j));
      }
      if (j < h) best = std::max(best, row[j + 1 - l]);
      row[j - l] = best;
    }
  };

  const int64_t k_rows = std::max<int64_t>(1, static_cast<int64_t>(std::sqrt(double(nx + 1))));
  const size_t w = static_cast<size_t>(width);
  std::vector<int64_t> kept(static_cast<size_t>(nx / k_rows + 1) * w);
  std::vector<int64_t> last(w);
  std::vector<int64_t> a(w), b(w);
  // From the end to the front, keeping every K-th row and the last.
  compute(nx, nullptr, last.data());
  std::copy(last.begin(), last.end(), b.begin());
  if (nx % k_rows == 0) std::copy(last.begin(), last.end(), kept.begin() + (nx / k_rows) * w);
  for (int64_t i = nx - 1; i >= 0; --i) {
    compute(i, b.data(), a.data());
    std::swap(a, b);
    if (i % k_rows == 0) {
      std::copy(b.begin(), b.end(), kept.begin() + static_cast<ptrdiff_t>((i / k_rows) * w));
    }
  }

  std::vector<int64_t> rows(static_cast<size_t>(k_rows + 1) * w);
  int64_t i = 0, j = 0;
  for (int64_t first = 0; first < nx; first += k_rows) {
    const int64_t stop = std::min(first + k_rows, nx);
    int64_t* base = rows.data();
    auto row = [&](int64_t r) { return base + static_cast<size_t>(r - first) * w; };
    const int64_t* source = stop == nx && nx % k_rows != 0
                                ? last.data()
                                : kept.data() + static_cast<size_t>(stop / k_rows) * w;
    std::copy(source, source + w, row(stop));
    for (int64_t r = stop - 1; r >= first; --r) compute(r, row(r + 1), row(r));
    while (i < stop) {
      const int64_t* cur = row(i);
      const int64_t* nxt = row(i + 1);
      const int64_t s = get(cur, i, j);
      if (j < ny && cx[static_cast<size_t>(i)] == cy[static_cast<size_t>(j)]) {
        const int64_t t = get(nxt, i + 1, j + 1);
        if (t > kNeg && t + weight(i, j) == s) {
          const size_t mi = static_cast<size_t>(i), mj = static_cast<size_t>(j);
          matches.emplace_back(swapped ? mj : mi, swapped ? mi : mj);
          ++i, ++j;
          continue;
        }
      }
      const bool x_out = get(nxt, i + 1, j) == s;
      const bool y_out = j < ny && j < hi(i) && get(cur, i, j + 1) == s;
      if (swapped ? !y_out : x_out) {
        ++i;
      } else {
        ++j;
      }
    }
  }
}

// How a list's elements are matched: the equal leading elements, then the
// equal trailing ones, and in the differing middle the pairs that the rules
// choose (band_matches), indices from the middle's start. full_equal(i, j)
// compares elements as a whole; classify(head, mn, mm, ca, cb) gives the
// middle's elements their classes of equal elements as the middle is
// matched; bonus(head, i, j) says whether a pair of equal middle elements
// counts as a better match (equal "at").
struct SequenceMatch {
  size_t head = 0, tail = 0;
  std::vector<std::pair<size_t, size_t>> middle;
};

template <typename FullEqual, typename Classify, typename Bonus>
SequenceMatch match_sequence(size_t n, size_t m, FullEqual full_equal, Classify classify,
                             Bonus bonus) {
  SequenceMatch found;
  size_t& head = found.head;
  size_t& tail = found.tail;
  while (head < n && head < m && full_equal(head, head)) ++head;
  while (tail < n - head && tail < m - head && full_equal(n - 1 - tail, m - 1 - tail)) ++tail;
  const size_t mn = n - head - tail, mm = m - head - tail;
  if (mn == 0 || mm == 0) return found;
  std::vector<int32_t> ca(mn), cb(mm);
  classify(head, mn, mm, ca, cb);
  const int64_t unmatched = unmatched_count(ca, cb);
  if (unmatched < 0) return found;
  const int64_t common = (static_cast<int64_t>(mn + mm) - unmatched) / 2;
  if (common == 0) return found;
  auto in_order = [&](size_t i, size_t j) { return bonus(head, i, j); };
  auto swapped = [&](size_t i, size_t j) { return bonus(head, j, i); };
  if (mn >= mm) {
    band_matches(ca, cb, common, in_order, false, found.middle);
  } else {
    band_matches(cb, ca, common, swapped, true, found.middle);
  }
  return found;
}

// ---------------------------------------------------------------------------
// The comparison

struct Side {
  const Tree& t;
  std::vector<uint32_t> ukey;  // the document's name ids as A's, or past them
};

struct Elem {
  size_t tok;
  size_t index;  // in the document's list
};

class Comparer {
 public:
  Comparer(const Tree& a, const Tree& b, Writer& out) : a_{a, {}}, b_{b, {}}, out_(out) {
    a_.ukey.resize(a.keys.size());
    for (uint32_t k = 0; k < a.keys.size(); ++k) a_.ukey[k] = k;
    std::unordered_map<std::string_view, uint32_t> ids;
    for (uint32_t k = 1; k < a.keys.size(); ++k) ids.emplace(a.keys[k], k);
    uint32_t fresh = static_cast<uint32_t>(a.keys.size());
    b_.ukey.resize(b.keys.size());
    same_ids_ = true;
    for (uint32_t k = 1; k < b.keys.size(); ++k) {
      auto it = ids.find(b.keys[k]);
      b_.ukey[k] = it != ids.end() ? it->second : fresh++;
      if (b_.ukey[k] != k) same_ids_ = false;
    }
  }

  bool run() {
    if (a_.t.tokens.empty() || b_.t.tokens.empty()) return false;
    const Type ta = type_of(a_.t.tokens[0]);
    compare(0, 0, ta == kObject ? Ctx::kDoc : Ctx::kPlain);
    return differs_;
  }

 private:
  // --- what is compared

  // What names an event's kind: the first member whose name is one of the
  // kinds, wherever it stands; 0 for an object that has none.
  static uint32_t naming_key(const Tree& t, size_t obj) {
    const size_t end = t.next(obj);
    for (size_t c = Tree::first(obj); c < end; c = t.next(c)) {
      const uint32_t k = key_of(t.tokens[c]);
      if (t.names_kind[k]) return k;
    }
    return 0;
  }

  static bool skipped(const Tree& t, size_t e, Ctx list) {
    const Type type = type_of(t.tokens[e]);
    return type == kObject && skipped_element(list, type, naming_key(t, e));
  }

  static size_t member(const Tree& t, size_t obj, uint32_t key) {
    const size_t end = t.next(obj);
    for (size_t c = Tree::first(obj); c < end; c = t.next(c)) {
      if (key_of(t.tokens[c]) == key) return c;
    }
    return SIZE_MAX;
  }

  // --- hashing and equality, by the same rules

  // The hash kept with a list or an object is by the rules of where it
  // stands; an event's leaves out "at", which is added back here unless the
  // caller leaves it out too.
  static uint64_t hash(const Side& s, size_t i, Ctx ctx, bool skip_at) {
    const Tree& t = s.t;
    const uint64_t tok = t.tokens[i];
    if (!is_container(type_of(tok))) return t.scalar_hash(tok);
    uint64_t h = t.tokens[i + 1];
    if (ctx == Ctx::kEvent && !skip_at) {
      const size_t at = member(t, i, kAt);
      if (at != SIZE_MAX) h += member_term(t.key_hashes[kAt], hash(s, at, Ctx::kPlain, false));
    }
    return h;
  }

  static bool equal_numbers(const NumberValue& x, const NumberValue& y) {
    if (x.kind != y.kind) return false;
    if (x.kind == NumberValue::kSigned) return x.i == y.i;
    if (x.kind == NumberValue::kUnsigned) return x.u == y.u;
    return x.d == y.d;
  }

  struct Member {
    uint32_t ukey;
    size_t tok;
  };

  static void members_of(const Side& s, size_t obj, Ctx ctx, bool skip_at,
                         std::vector<Member>& out) {
    const size_t end = s.t.next(obj);
    for (size_t c = Tree::first(obj); c < end; c = s.t.next(c)) {
      const uint32_t k = key_of(s.t.tokens[c]);
      if (!skipped_member(ctx, k, skip_at)) out.push_back({s.ukey[k], c});
    }
  }

  static bool equal(const Side& x, size_t i, const Side& y, size_t j, Ctx ctx, bool skip_at) {
    const uint64_t ti = x.t.tokens[i], tj = y.t.tokens[j];
    const Type type = type_of(ti);
    if (type != type_of(tj)) return false;
    // Equal values have equal kept hashes, whether "at" counts or not.
    if (is_container(type) && x.t.tokens[i + 1] != y.t.tokens[j + 1]) return false;
    switch (type) {
      case kNull:
      case kFalse:
      case kTrue:
        return true;
      case kInt:
        return payload_of(ti) == payload_of(tj);
      case kNumber:
        return equal_numbers(x.t.numbers[static_cast<size_t>(payload_of(ti))],
                             y.t.numbers[static_cast<size_t>(payload_of(tj))]);
      case kString:
        return x.t.string_at(payload_of(ti)) == y.t.string_at(payload_of(tj));
      case kArray: {
        const size_t ei = x.t.next(i), ej = y.t.next(j);
        size_t ci = Tree::first(i), cj = Tree::first(j);
        for (;;) {
          while (ci < ei && skipped(x.t, ci, ctx)) ci = x.t.next(ci);
          while (cj < ej && skipped(y.t, cj, ctx)) cj = y.t.next(cj);
          if (ci == ei || cj == ej) return ci == ei && cj == ej;
          const Type ct = type_of(x.t.tokens[ci]);
          if (!equal(x, ci, y, cj, child_ctx(ctx, 0, ct), false)) return false;
          ci = x.t.next(ci);
          cj = y.t.next(cj);
        }
      }
      case kObject: {
        // The members in the same order, as documents have them; else by name.
        const size_t ei = x.t.next(i), ej = y.t.next(j);
        size_t ci = Tree::first(i), cj = Tree::first(j);
        for (;;) {
          while (ci < ei && skipped_member(ctx, key_of(x.t.tokens[ci]), skip_at)) {
            ci = x.t.next(ci);
          }
          while (cj < ej && skipped_member(ctx, key_of(y.t.tokens[cj]), skip_at)) {
            cj = y.t.next(cj);
          }
          if (ci == ei || cj == ej) return ci == ei && cj == ej;
          const uint32_t ki = key_of(x.t.tokens[ci]);
          if (x.ukey[ki] != y.ukey[key_of(y.t.tokens[cj])]) break;
          if (!equal(x, ci, y, cj, child_ctx(ctx, ki, type_of(x.t.tokens[ci])), false)) {
            return false;
          }
          ci = x.t.next(ci);
          cj = y.t.next(cj);
        }
        std::vector<Member> mx, my;
        members_of(x, i, ctx, skip_at, mx);
        members_of(y, j, ctx, skip_at, my);
        if (mx.size() != my.size()) return false;
        auto by_key = [](const Member& p, const Member& q) { return p.ukey < q.ukey; };
        std::stable_sort(mx.begin(), mx.end(), by_key);
        std::stable_sort(my.begin(), my.end(), by_key);
        for (size_t n = 0; n < mx.size(); ++n) {
          if (mx[n].ukey != my[n].ukey) return false;
          const uint64_t ct = x.t.tokens[mx[n].tok];
          if (!equal(x, mx[n].tok, y, my[n].tok, child_ctx(ctx, key_of(ct), type_of(ct)), false)) {
            return false;
          }
        }
        return true;
      }
    }
    return false;
  }

  // --- output

  void value_line(size_t ia, size_t ib) {
    differs_ = true;
    put_text(out_, pa_);
    put_text(out_, ": ");
    put_value(out_, a_.t, ia);
    put_text(out_, " -> ");
    put_value(out_, b_.t, ib);
    out_.put('\n');
  }
  void side_line(char sign, const std::string& path, const Tree& t, size_t i) {
    differs_ = true;
    out_.put(sign);
    out_.put(' ');
    put_text(out_, path);
    out_.put(' ');
    put_value(out_, t, i);
    out_.put('\n');
  }
  void minus_element(const Elem& e) {
    const size_t mark = pa_.size();
    push_index(pa_, e.index);
    side_line('-', pa_, a_.t, e.tok);
    pa_.resize(mark);
  }
  void plus_element(const Elem& e) {
    const size_t mark = pb_.size();
    push_index(pb_, e.index);
    side_line('+', pb_, b_.t, e.tok);
    pb_.resize(mark);
  }

  // --- pairs of values

  void compare(size_t ia, size_t ib, Ctx ctx) {
    const Type ta = type_of(a_.t.tokens[ia]), tb = type_of(b_.t.tokens[ib]);
    if (ta == kObject && tb == kObject) return compare_objects(ia, ib, ctx);
    if (ta == kArray && tb == kArray) return compare_lists(ia, ib, ctx);
    if (!equal(a_, ia, b_, ib, ctx, false)) value_line(ia, ib);
  }

  void compare_objects(size_t ia, size_t ib, Ctx ctx) {
    const Tree& ta = a_.t;
    const Tree& tb = b_.t;
    struct Slot {
      uint32_t ukey;
      size_t order;
      size_t tok;
      bool used;
    };
    std::vector<Slot> bs;
    {
      const size_t end = tb.next(ib);
      for (size_t c = Tree::first(ib); c < end; c = tb.next(c)) {
        const uint32_t k = key_of(tb.tokens[c]);
        if (!skipped_member(ctx, k, false)) bs.push_back({b_.ukey[k], bs.size(), c, false});
      }
    }
    std::vector<Slot*> sorted(bs.size());
    for (size_t n = 0; n < bs.size(); ++n) sorted[n] = &bs[n];
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Slot* p, const Slot* q) { return p->ukey < q->ukey; });

    const size_t end = ta.next(ia);
    for (size_t c = Tree::first(ia); c < end; c = ta.next(c)) {
      const uint64_t ct = ta.tokens[c];
      const uint32_t k = key_of(ct);
      if (skipped_member(ctx, k, false)) continue;
      auto first = std::lower_bound(sorted.begin(), sorted.end(), k,
                                    [](const Slot* p, uint32_t key) { return p->ukey < key; });
      Slot* partner = nullptr;
      for (auto it = first; it != sorted.end() && (*it)->ukey == k; ++it) {
        if (!(*it)->used) {
          partner = *it;
          break;
        }
      }
      const size_t mark_a = pa_.size(), mark_b = pb_.size();
      push_key(pa_, ta.keys[k]);
      if (partner != nullptr) {
        partner->used = true;
        push_key(pb_, ta.keys[k]);
        compare(c, partner->tok, child_ctx(ctx, k, type_of(ct)));
      } else {
        side_line('-', pa_, ta, c);
      }
      pa_.resize(mark_a);
      pb_.resize(mark_b);
    }
    for (const Slot& slot : bs) {
      if (slot.used) continue;
      const size_t mark = pb_.size();
      push_key(pb_, tb.keys[key_of(tb.tokens[slot.tok])]);
      side_line('+', pb_, tb, slot.tok);
      pb_.resize(mark);
    }
  }

  void compare_lists(size_t ia, size_t ib, Ctx ctx) {
    const Tree& ta = a_.t;
    const Tree& tb = b_.t;
    // Plain values of one length: element by element.
    bool plain = true;
    size_t na = 0, nb = 0;
    for (size_t c = Tree::first(ia), end = ta.next(ia); c < end; c = ta.next(c), ++na) {
      if (is_container(type_of(ta.tokens[c]))) plain = false;
    }
    for (size_t c = Tree::first(ib), end = tb.next(ib); c < end; c = tb.next(c), ++nb) {
      if (is_container(type_of(tb.tokens[c]))) plain = false;
    }
    if (plain && na == nb) {
      size_t cb = Tree::first(ib), index = 0;
      for (size_t c = Tree::first(ia), end = ta.next(ia); c < end;
           c = ta.next(c), cb = tb.next(cb)) {
        if (!equal(a_, c, b_, cb, Ctx::kPlain, false)) {
          const size_t mark_a = pa_.size(), mark_b = pb_.size();
          push_index(pa_, index);
          push_index(pb_, index);
          value_line(c, cb);
          pa_.resize(mark_a);
          pb_.resize(mark_b);
        }
        ++index;
      }
      return;
    }
    compare_sequences(ia, ib, ctx);
  }

  static void elements_of(const Tree& t, size_t list, Ctx ctx, std::vector<Elem>& out) {
    size_t index = 0;
    for (size_t c = Tree::first(list), end = t.next(list); c < end; c = t.next(c), ++index) {
      if (!skipped(t, c, ctx)) out.push_back({c, index});
    }
  }

  Ctx element_ctx(const Tree& t, size_t tok, Ctx list) const {
    return child_ctx(list, 0, type_of(t.tokens[tok]));
  }

  bool same_at(size_t ea, size_t eb) const {
    const size_t xa = member(a_.t, ea, kAt), xb = member(b_.t, eb, kAt);
    if (xa == SIZE_MAX || xb == SIZE_MAX) return xa == xb;
    return equal(a_, xa, b_, xb, Ctx::kPlain, false);
  }

  void compare_sequences(size_t ia, size_t ib, Ctx ctx) {
    std::vector<Elem> ea, eb;
    elements_of(a_.t, ia, ctx, ea);
    elements_of(b_.t, ib, ctx, eb);
    const bool events = ctx == Ctx::kEvents;
    auto full_equal = [&](const Elem& x, const Elem& y) {
      return same_tokens(a_, x.tok, b_, y.tok) ||
             equal(a_, x.tok, b_, y.tok, element_ctx(a_.t, x.tok, ctx), false);
    };

    const SequenceMatch found = match_sequence(
        ea.size(), eb.size(), [&](size_t i, size_t j) { return full_equal(ea[i], eb[j]); },
        [&](size_t head, size_t mn, size_t mm, std::vector<int32_t>& ca, std::vector<int32_t>& cb) {
          classify(ea, head, mn, eb, head, mm, ctx, events, ca, cb);
        },
        [&](size_t head, size_t i, size_t j) {
          return events && same_at(ea[head + i].tok, eb[head + j].tok);
        });
    const size_t head = found.head;
    const size_t mn = ea.size() - head - found.tail, mm = eb.size() - head - found.tail;
    if (mn == 0 && mm == 0) return;
    const std::vector<std::pair<size_t, size_t>>& matches = found.middle;

    // The walk: stretches between the matches, and matched events whose "at"
    // differs.
    size_t pi = 0, pj = 0;
    for (const auto& [i, j] : matches) {
      stretch(ea.data() + head + pi, i - pi, eb.data() + head + pj, j - pj, ctx);
      const Elem& x = ea[head + i];
      const Elem& y = eb[head + j];
      if (events && !same_at(x.tok, y.tok)) pair_elements(x, y, ctx);
      pi = i + 1;
      pj = j + 1;
    }
    stretch(ea.data() + head + pi, mn - pi, eb.data() + head + pj, mm - pj, ctx);
  }

  void classify(const std::vector<Elem>& ea, size_t a0, size_t na, const std::vector<Elem>& eb,
                size_t b0, size_t nb, Ctx ctx, bool skip_at, std::vector<int32_t>& ca,
                std::vector<int32_t>& cb) {
    struct Rep {
      const Side* side;
      size_t tok;
      int32_t cls;
      int32_t next;
    };
    std::vector<Rep> reps;
    std::unordered_map<uint64_t, int32_t> heads;
    heads.reserve(na + nb);
    int32_t classes = 0;
    auto take = [&](const Side& s, const Elem& e) {
      const Ctx ec = element_ctx(s.t, e.tok, ctx);
      const uint64_t h = hash(s, e.tok, ec, skip_at);
      auto [it, fresh] = heads.emplace(h, -1);
      for (int32_t r = it->second; r >= 0; r = reps[static_cast<size_t>(r)].next) {
        const Rep& rep = reps[static_cast<size_t>(r)];
        if (same_tokens(*rep.side, rep.tok, s, e.tok) ||
            equal(*rep.side, rep.tok, s, e.tok, ec, skip_at)) {
          return rep.cls;
        }
      }
      reps.push_back({&s, e.tok, classes, it->second});
      it->second = static_cast<int32_t>(reps.size() - 1);
      return classes++;
    };
    for (size_t i = 0; i < na; ++i) ca[i] = take(a_, ea[a0 + i]);
    for (size_t j = 0; j < nb; ++j) cb[j] = take(b_, eb[b0 + j]);
  }

  void pair_elements(const Elem& x, const Elem& y, Ctx list) {
    const size_t mark_a = pa_.size(), mark_b = pb_.size();
    push_index(pa_, x.index);
    push_index(pb_, y.index);
    compare(x.tok, y.tok, element_ctx(a_.t, x.tok, list));
    pa_.resize(mark_a);
    pb_.resize(mark_b);
  }

  // What an unmatched element pairs with: events by the name of their kind,
  // items by pattern number, by song and track, or raw, tracks by name; any
  // other objects (songs, measure runs), lists and plain values in order.
  std::string kind(const Tree& t, size_t tok, Ctx list) const {
    const Type type = type_of(t.tokens[tok]);
    if (type == kArray) return "[";
    if (type != kObject) return "=";
    if (list == Ctx::kItems) {
      if (const size_t pattern = member(t, tok, kPattern); pattern != SIZE_MAX) {
        return "p" + one_line(t, pattern);
      }
      if (const size_t song = member(t, tok, kSong); song != SIZE_MAX) {
        const size_t track = member(t, tok, kTrack);
        return "s" + one_line(t, song) + "," +
               (track == SIZE_MAX ? std::string() : one_line(t, track));
      }
      if (member(t, tok, kRaw) != SIZE_MAX) return "r";
    }
    if (list == Ctx::kTracks) {
      if (const size_t track = member(t, tok, kTrack); track != SIZE_MAX) {
        return "t" + one_line(t, track);
      }
    }
    const uint32_t named = naming_key(t, tok);
    return named == 0 ? "{" : "k" + t.keys[named];
  }

  void stretch(const Elem* xa, size_t na, const Elem* xb, size_t nb, Ctx list) {
    if (na == 0 && nb == 0) return;
    std::vector<size_t> partner(na, SIZE_MAX);
    std::vector<bool> taken(nb, false);
    if (na > 0 && nb > 0) {
      std::unordered_map<std::string, std::vector<size_t>> waiting;
      for (size_t j = 0; j < nb; ++j) waiting[kind(b_.t, xb[j].tok, list)].push_back(j);
      std::unordered_map<std::string, size_t> used;
      for (size_t i = 0; i < na; ++i) {
        const std::string k = kind(a_.t, xa[i].tok, list);
        auto it = waiting.find(k);
        if (it == waiting.end()) continue;
        size_t& next = used[k];
        if (next < it->second.size()) {
          partner[i] = it->second[next++];
          taken[partner[i]] = true;
        }
      }
    }
    for (size_t i = 0; i < na; ++i) {
      if (partner[i] != SIZE_MAX) {
        pair_elements(xa[i], xb[partner[i]], list);
      } else {
        minus_element(xa[i]);
      }
    }
    for (size_t j = 0; j < nb; ++j) {
      if (!taken[j]) plus_element(xb[j]);
    }
  }

  // Whether a value of A and one of B are the same tokens, the same strings
  // and numbers: a walk without recursion that decides most equal items.
  bool same_tokens(const Side& xs, size_t i, const Side& ys, size_t j) const {
    const Tree& x = xs.t;
    const Tree& y = ys.t;
    const size_t n = x.next(i) - i;
    if ((&x != &y && !same_ids_) || y.next(j) - j != n) return false;
    for (size_t k = 0; k < n;) {
      const uint64_t tx = x.tokens[i + k];
      if (tx != y.tokens[j + k]) return false;
      switch (type_of(tx)) {
        case kArray:
        case kObject:
          if (x.tokens[i + k + 1] != y.tokens[j + k + 1]) return false;
          k += 2;
          break;
        case kString:
          if (x.string_at(payload_of(tx)) != y.string_at(payload_of(tx))) return false;
          ++k;
          break;
        case kNumber:
          if (!equal_numbers(x.numbers[static_cast<size_t>(payload_of(tx))],
                             y.numbers[static_cast<size_t>(payload_of(tx))])) {
            return false;
          }
          ++k;
          break;
        default:
          ++k;
      }
    }
    return true;
  }

  Side a_, b_;
  bool same_ids_ = false;  ///< B's names have A's ids
  Writer& out_;
  std::string pa_, pb_;
  bool differs_ = false;
};

}  // namespace

ParsedDocument::ParsedDocument(std::string_view text)
    : ParsedDocument(std::vector<std::string_view>{text}) {}

ParsedDocument::ParsedDocument(const std::vector<std::string_view>& all) : tree_(new Tree) {
  std::vector<std::string_view> pieces;
  for (std::string_view piece : all) {
    if (!piece.empty()) pieces.push_back(piece);
  }
  if (pieces.empty()) pieces.emplace_back("", 0);
  Builder builder(*tree_);
  Handler handler(builder);
  if (!Skim::parse(pieces, &builder, &handler)) {
    // The library's own account of the place, on the text as it stands.
    Checker checker;
    Skim::parse(pieces, nullptr, &checker);
    throw DocumentError(checker.message.empty() ? handler.message : checker.message);
  }
}

bool DocumentText::write(const char* data, size_t n) {
  constexpr size_t kPiece = size_t{1} << 20;
  while (n > 0) {
    if (pieces_.empty()) {
      pieces_.emplace_back();
      pieces_.back().reserve(kPiece);
    }
    std::string& last = pieces_.back();
    const size_t room = last.capacity() - last.size();
    if (n <= room) {
      last.append(data, n);
      return true;
    }
    last.append(data, room);
    data += room;
    n -= room;
    // The line that the piece would cut goes on in the next one.
    const size_t cut = last.rfind('\n');
    const size_t keep = cut == std::string::npos ? 0 : cut + 1;
    std::string next;
    next.reserve(std::max(kPiece, 2 * (last.size() - keep)));
    next.append(last, keep, std::string::npos);
    last.resize(keep);
    if (last.empty()) {
      last.swap(next);
    } else {
      pieces_.push_back(std::move(next));
    }
  }
  return true;
}

std::vector<std::string_view> DocumentText::pieces() const {
  return {pieces_.begin(), pieces_.end()};
}

ParsedDocument::~ParsedDocument() = default;
ParsedDocument::ParsedDocument(ParsedDocument&&) noexcept = default;
ParsedDocument& ParsedDocument::operator=(ParsedDocument&&) noexcept = default;

bool compare_parsed(const ParsedDocument& a, const ParsedDocument& b, Writer& out) {
  return Comparer(a.tree(), b.tree(), out).run();
}

std::vector<std::pair<size_t, size_t>> matched_elements(const std::vector<int32_t>& a,
                                                        const std::vector<int32_t>& b) {
  const SequenceMatch found = match_sequence(
      a.size(), b.size(), [&](size_t i, size_t j) { return a[i] == b[j]; },
      [&](size_t head, size_t mn, size_t mm, std::vector<int32_t>& ca, std::vector<int32_t>& cb) {
        std::copy_n(a.begin() + static_cast<ptrdiff_t>(head), mn, ca.begin());
        std::copy_n(b.begin() + static_cast<ptrdiff_t>(head), mm, cb.begin());
      },
      [](size_t, size_t, size_t) { return false; });
  std::vector<std::pair<size_t, size_t>> pairs;
  pairs.reserve(found.head + found.middle.size() + found.tail);
  for (size_t i = 0; i < found.head; ++i) pairs.emplace_back(i, i);
  for (const auto& [i, j] : found.middle) pairs.emplace_back(found.head + i, found.head + j);
  for (size_t k = found.tail; k > 0; --k) pairs.emplace_back(a.size() - k, b.size() - k);
  return pairs;
}

bool compare_documents(std::string_view a, std::string_view b, Writer& out) {
  const ParsedDocument da(a);
  const ParsedDocument db(b);
  return compare_parsed(da, db, out);
}

}  // namespace vek
