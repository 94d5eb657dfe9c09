// JSON text (RFC 8259) read as it streams in, each value handed to a handler
// as it is met, with no tree of the document. The writer of dumps reads
// documents of a hundred megabytes and more this way; a general JSON library
// spent three quarters of that time in its lexer, so the lexing here is made
// for the document's shape: runs of blanks, short keys, small integers.
//
// The handler has these members, each called once for each value met:
//   null(), boolean(bool), number_integer(int64_t) for a negative integer,
//   number_unsigned(uint64_t) for any other integer, number_float(string_view)
//   with the text of a number that has a fraction or an exponent or that no
//   64-bit integer holds, string(string_view), key(string_view),
//   start_object(), end_object(), start_array(), end_array().
// A string's view holds its decoded UTF-8 and lasts until the next call.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "io.h"

namespace vek::json {

/// Why a text is no JSON.
enum class Fault : uint8_t {
  kNone,
  kEnd,          ///< the text ends where a value, a key or a bracket is due
  kBom,          ///< EF at the start, not followed by BB BF
  kLineBreak,    ///< U+000A inside a string
  kControl,      ///< another character below U+0020 inside a string
  kUtf8,         ///< a string's bytes that are not UTF-8
  kNoQuote,      ///< the text ends inside a string
  kHex,          ///< \u without four hex digits
  kSurrogate,    ///< \u of half a surrogate pair
  kEscape,       ///< a backslash before a character that JSON does not escape
  kNumber,       ///< a number broken off
  kTrailing,     ///< a token after the end of the document
  kLiteral,      ///< a word or a character that begins no token
  kKey,          ///< a token other than a key where a key is due
  kColon,        ///< no colon after a key
  kObjectComma,  ///< neither a comma nor } after a member
  kListComma,    ///< neither a comma nor ] after an element
  kValue,        ///< a token other than a value where a value is due
};

/// The reason in words, for "not JSON (%s)".
const char* reason(Fault f);

/// Past the spaces from s, before end, eight at a time where they can be
/// read: a document as j writes it is mostly indentation.
inline const char* skip_spaces(const char* s, const char* end) {
  if constexpr (std::endian::native == std::endian::little) {
    while (end - s >= 8) {
      uint64_t w;
      std::memcpy(&w, s, 8);
      const uint64_t other = w ^ 0x2020202020202020ULL;
      if (other != 0) return s + (std::countr_zero(other) >> 3);
      s += 8;
    }
  }
  while (s < end && *s == ' ') ++s;
  return s;
}

/// Where a fault stands: line and column from 1, counted in bytes.
struct Place {
  uint64_t line = 1;
  uint64_t column = 1;
};

namespace detail {

// Byte classes of the lexer's loops. A NUL ends every loop: the buffer
// carries one after its last byte, so that the loops need no bounds check.
enum : uint8_t { kBlank = 1, kPlain = 2, kDigit = 4 };
struct ByteClasses {
  uint8_t of[256];
  constexpr ByteClasses() : of() {
    of[static_cast<uint8_t>(' ')] = kBlank | kPlain;
    of[static_cast<uint8_t>('\t')] = kBlank;
    of[static_cast<uint8_t>('\n')] = kBlank;
    of[static_cast<uint8_t>('\r')] = kBlank;
    for (int c = 0x21; c < 0x80; ++c) of[c] |= kPlain;
    of[static_cast<uint8_t>('"')] = 0;
    of[static_cast<uint8_t>('\\')] = 0;
    for (int c = '0'; c <= '9'; ++c) of[c] |= kDigit;
  }
};
inline constexpr ByteClasses kClasses{};
inline bool is(uint8_t c, uint8_t cls) {
  return (kClasses.of[c] & cls) != 0;
}

/// True for the bytes that begin a token of JSON.
bool begins_token(uint8_t c);

}  // namespace detail

template <class Handler>
class Parser {
 public:
  /// Reads `in` in pieces of `chunk` bytes (small ones in tests, to cross
  /// every boundary).
  Parser(Source& in, Handler& h, size_t chunk = size_t{1} << 16)
      : in_(in), h_(h), size_(chunk), buffer_(new char[chunk + 1]) {
    fill();
  }

  /// Reads the whole text; false when it is no JSON or could not be read.
  bool parse();

  bool read_failed() const { return read_failed_; }
  Fault fault() const { return fault_; }
  Place place() const { return place_; }

 private:
  enum : uint8_t { kInObject, kInList };
  static constexpr int kEof = -1;

  // ---- the input
  void fill() {
    const size_t n = in_.read(reinterpret_cast<uint8_t*>(buffer_.get()), size_);
    if (n < size_) {
      last_ = true;
      read_failed_ = in_.failed();
    }
    p_ = buffer_.get();
    end_ = p_ + n;
    buffer_[n] = '\0';
  }
  /// At the end of the buffer: the next piece; false at the end of the input.
  /// An open token's text so far moves to the scratch first.
  bool refill() {
    if (in_token_) {
      scratch_.append(token_start_, end_);
      spilled_ = true;
    }
    const char* b = buffer_.get();
    lines_before_ += static_cast<uint64_t>(std::count(b, end_, '\n'));
    for (const char* q = end_; q != b; --q) {
      if (q[-1] == '\n') {
        newline_before_ = static_cast<int64_t>(start_ + static_cast<uint64_t>(q - 1 - b));
        break;
      }
    }
    start_ += static_cast<uint64_t>(end_ - b);
    if (last_) {
      p_ = end_ = token_start_ = b;
      buffer_[0] = '\0';
      return false;
    }
    fill();
    token_start_ = p_;
    return p_ != end_;
  }
  /// The byte at p_, reading on at the end of a buffer; kEof at the end.
  int current() {
    if (p_ == end_ && !refill()) return kEof;
    return static_cast<uint8_t>(*p_);
  }
  /// Skips blanks; the byte after them, or kEof. Most tokens follow the one
  /// before directly or after one blank: those are taken here, inline.
  [[gnu::always_inline]] int nonblank() {
    auto c = static_cast<uint8_t>(*p_);
    if (c == ' ') c = static_cast<uint8_t>(*++p_);
    if (!detail::is(c, detail::kBlank) && p_ != end_) return c;
    return nonblank_run();
  }
  int nonblank_run();

  // ---- faults
  Place place_of_p() const {
    Place at;
    at.line = lines_before_ + 1;
    int64_t newline = newline_before_;
    for (const char* q = buffer_.get(); q != p_; ++q) {
      if (*q == '\n') {
        ++at.line;
        newline = static_cast<int64_t>(start_ + static_cast<uint64_t>(q - buffer_.get()));
      }
    }
    at.column = static_cast<uint64_t>(
        static_cast<int64_t>(start_ + static_cast<uint64_t>(p_ - buffer_.get())) - newline);
    return at;
  }
  bool fail(Fault f) {
    in_token_ = false;
    fault_ = f;
    place_ = place_of_p();
    return false;
  }
  /// A token that has no place where it stands: a fault of its own text if
  /// it has one, else `f` at its first byte.
  bool misplaced(int c, Fault f);

  // ---- tokens
  void begin_token() {
    in_token_ = true;
    spilled_ = false;
    scratch_.clear();
    token_start_ = p_;
  }
  std::string_view end_token() {
    in_token_ = false;
    if (!spilled_) return {token_start_, static_cast<size_t>(p_ - token_start_)};
    scratch_.append(token_start_, p_);
    return scratch_;
  }
  /// A string, p_ at its opening quote. One of plain characters only (most
  /// keys and values) is taken here, inline, as a view into the buffer.
  [[gnu::always_inline]] bool string(std::string_view& text) {
    const char* first = p_ + 1;
    const char* q = first;
    while (detail::is(static_cast<uint8_t>(*q), detail::kPlain)) ++q;
    if (*q != '"') return string_run(text);
    text = {first, static_cast<size_t>(q - first)};
    p_ = q + 1;
    return true;
  }
  bool string_run(std::string_view& text);
  bool escape();  // p_ after the backslash
  bool hex4(uint32_t& u);
  bool utf8();  // p_ at a byte of 80 or above
  /// A number, p_ at its first byte. Most are short integers that end
  /// inside the buffer: their value is taken here, inline, as they are
  /// scanned.
  [[gnu::always_inline]] bool number() {
    const char* q = p_;
    const bool negative = *q == '-';
    if (negative) ++q;
    const char* first = q;
    uint64_t u = 0;
    if (*q == '0') {
      ++q;
    } else {
      while (detail::is(static_cast<uint8_t>(*q), detail::kDigit) && q - first < 18) {
        u = u * 10 + static_cast<uint64_t>(*q - '0');
        ++q;
      }
    }
    const auto after = static_cast<uint8_t>(*q);
    if (q == first || q == end_ || detail::is(after, detail::kDigit) || after == '.' ||
        (after | 0x20) == 'e') {
      return number_run(true);
    }
    p_ = q;
    if (negative) {
      h_.number_integer(-static_cast<int64_t>(u));
    } else {
      h_.number_unsigned(u);
    }
    return true;
  }
  /// Any number, across buffers; handed on when `deliver`.
  bool number_run(bool deliver);
  bool literal(bool deliver);
  bool value_token(int c);  // a string, number or literal where a value is due

  Source& in_;
  Handler& h_;
  size_t size_;
  std::unique_ptr<char[]> buffer_;
  const char* p_ = nullptr;
  const char* end_ = nullptr;
  uint64_t start_ = 0;           // offset of the buffer's first byte in the input
  uint64_t lines_before_ = 0;    // line ends before the buffer
  int64_t newline_before_ = -1;  // offset of the last of them
  bool last_ = false;            // the read that filled the buffer was the last
  bool read_failed_ = false;

  bool in_token_ = false;
  bool spilled_ = false;
  const char* token_start_ = nullptr;
  std::string scratch_;

  std::vector<uint8_t> open_;  // the containers open, innermost last
  Fault fault_ = Fault::kNone;
  Place place_;
};

template <class Handler>
bool Parser<Handler>::parse() {
  // A UTF-8 byte order mark may stand before the text.
  if (current() == 0xEF) {
    ++p_;
    if (current() != 0xBB) return fail(Fault::kBom);
    ++p_;
    if (current() != 0xBF) return fail(Fault::kBom);
    ++p_;
  }
  int c;
value:
  c = nonblank();
  switch (c) {
    case '{':
      ++p_;
      h_.start_object();
      c = nonblank();
      if (c == '}') {
        ++p_;
        h_.end_object();
        goto after_value;
      }
      open_.push_back(kInObject);
      goto key;
    case '[':
      ++p_;
      h_.start_array();
      c = nonblank();
      if (c == ']') {
        ++p_;
        h_.end_array();
        goto after_value;
      }
      open_.push_back(kInList);
      goto value;
    case kEof:
      return fail(Fault::kEnd);
    default:
      if (!value_token(c)) return false;
      goto after_value;
  }

key:
  if (c != '"') return c == kEof ? fail(Fault::kEnd) : misplaced(c, Fault::kKey);
  {
    std::string_view text;
    if (!string(text)) return false;
    h_.key(text);
  }
  c = nonblank();
  if (c != ':') return c == kEof ? fail(Fault::kEnd) : misplaced(c, Fault::kColon);
  ++p_;
  goto value;

after_value:
  c = nonblank();
  if (open_.empty()) {
    if (c == kEof) return !read_failed_;
    return misplaced(c, Fault::kTrailing);
  }
  if (c == ',') {
    ++p_;
    if (open_.back() == kInList) goto value;
    c = nonblank();
    goto key;
  }
  if (open_.back() == kInList) {
    if (c == ']') {
      ++p_;
      open_.pop_back();
      h_.end_array();
      goto after_value;
    }
    return c == kEof ? fail(Fault::kEnd) : misplaced(c, Fault::kListComma);
  }
  if (c == '}') {
    ++p_;
    open_.pop_back();
    h_.end_object();
    goto after_value;
  }
  return c == kEof ? fail(Fault::kEnd) : misplaced(c, Fault::kObjectComma);
}

template <class Handler>
bool Parser<Handler>::value_token(int c) {
  if (c == '"') {
    std::string_view text;
    if (!string(text)) return false;
    h_.string(text);
    return true;
  }
  if (c == '-' || detail::is(static_cast<uint8_t>(c), detail::kDigit)) return number();
  if (c == 't' || c == 'f' || c == 'n') return literal(true);
  return misplaced(c, Fault::kValue);
}

template <class Handler>
bool Parser<Handler>::misplaced(int c, Fault f) {
  const Place at = place_of_p();
  const auto u = static_cast<uint8_t>(c);
  if (!detail::begins_token(u)) return fail(Fault::kLiteral);
  // The token is read to its end, unhandled, for a fault of its own.
  if (c == '"') {
    std::string_view ignored;
    if (!string(ignored)) return false;
  } else if (c == '-' || detail::is(u, detail::kDigit)) {
    if (!number_run(false)) return false;
  } else if (c == 't' || c == 'f' || c == 'n') {
    if (!literal(false)) return false;
  }
  fault_ = f;
  place_ = at;
  return false;
}

template <class Handler>
int Parser<Handler>::nonblank_run() {
  for (;;) {
    for (;;) {
      p_ = skip_spaces(p_, end_);
      if (p_ == end_ || !detail::is(static_cast<uint8_t>(*p_), detail::kBlank)) break;
      ++p_;  // a line end or a tab
    }
    if (p_ != end_) return static_cast<uint8_t>(*p_);
    if (!refill()) return kEof;
  }
}

template <class Handler>
bool Parser<Handler>::string_run(std::string_view& text) {
  ++p_;
  begin_token();
  for (;;) {
    while (detail::is(static_cast<uint8_t>(*p_), detail::kPlain)) ++p_;
    const auto c = static_cast<uint8_t>(*p_);
    if (c == '"') {
      text = end_token();
      ++p_;
      return true;
    }
    if (c == '\\') {
      // The text before the escape is kept; the escape's own bytes are not.
      scratch_.append(token_start_, p_);
      spilled_ = true;
      in_token_ = false;
      ++p_;
      if (!escape()) return false;
      in_token_ = true;
      token_start_ = p_;
    } else if (c >= 0x80) {
      if (!utf8()) return false;
    } else if (p_ == end_) {
      if (!refill()) return fail(Fault::kNoQuote);
    } else {
      return fail(c == '\n' ? Fault::kLineBreak : Fault::kControl);
    }
  }
}

template <class Handler>
bool Parser<Handler>::escape() {
  const int c = current();
  char plain;
  switch (c) {
    case '"':
    case '\\':
    case '/':
      plain = static_cast<char>(c);
      break;
    case 'b':
      plain = '\b';
      break;
    case 'f':
      plain = '\f';
      break;
    case 'n':
      plain = '\n';
      break;
    case 'r':
      plain = '\r';
      break;
    case 't':
      plain = '\t';
      break;
    case 'u': {
      ++p_;
      uint32_t u = 0;
      if (!hex4(u)) return false;
      if (u >= 0xDC00 && u <= 0xDFFF) return fail(Fault::kSurrogate);
      if (u >= 0xD800 && u <= 0xDBFF) {
        uint32_t low = 0;
        if (current() != '\\') return fail(Fault::kSurrogate);
        ++p_;
        if (current() != 'u') return fail(Fault::kSurrogate);
        ++p_;
        if (!hex4(low)) return false;
        if (low < 0xDC00 || low > 0xDFFF) return fail(Fault::kSurrogate);
        u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
      }
      // The code point as UTF-8.
      if (u < 0x80) {
        scratch_ += static_cast<char>(u);
      } else if (u < 0x800) {
        scratch_ += static_cast<char>(0xC0 | (u >> 6));
        scratch_ += static_cast<char>(0x80 | (u & 0x3F));
      } else if (u < 0x10000) {
        scratch_ += static_cast<char>(0xE0 | (u >> 12));
        scratch_ += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        scratch_ += static_cast<char>(0x80 | (u & 0x3F));
      } else {
        scratch_ += static_cast<char>(0xF0 | (u >> 18));
        scratch_ += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
        scratch_ += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        scratch_ += static_cast<char>(0x80 | (u & 0x3F));
      }
      return true;
    }
    case kEof:
      return fail(Fault::kNoQuote);
    default:
      return fail(Fault::kEscape);
  }
  scratch_ += plain;
  ++p_;
  return true;
}

template <class Handler>
bool Parser<Handler>::hex4(uint32_t& u) {
  for (int i = 0; i < 4; ++i) {
    const int c = current();
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return fail(Fault::kHex);
    }
    u = u << 4 | static_cast<uint32_t>(digit);
    ++p_;
  }
  return true;
}

template <class Handler>
bool Parser<Handler>::utf8() {
  // The well-formed sequences of RFC 3629: the lead byte gives the count of
  // continuation bytes and the range of the first of them.
  const auto b = static_cast<uint8_t>(*p_);
  int more;
  int lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    more = 1;
  } else if (b == 0xE0) {
    more = 2;
    lo = 0xA0;
  } else if (b == 0xED) {
    more = 2;
    hi = 0x9F;
  } else if (b >= 0xE1 && b <= 0xEF) {
    more = 2;
  } else if (b == 0xF0) {
    more = 3;
    lo = 0x90;
  } else if (b >= 0xF1 && b <= 0xF3) {
    more = 3;
  } else if (b == 0xF4) {
    more = 3;
    hi = 0x8F;
  } else {
    return fail(Fault::kUtf8);
  }
  ++p_;
  for (int i = 0; i < more; ++i) {
    const int c = current();
    if (c < lo || c > hi) return fail(Fault::kUtf8);
    ++p_;
    lo = 0x80;
    hi = 0xBF;
  }
  return true;
}

template <class Handler>
bool Parser<Handler>::number_run(bool deliver) {
  begin_token();
  const auto digit = [](int c) {
    return c >= 0 && detail::is(static_cast<uint8_t>(c), detail::kDigit);
  };
  // Digits up to the next byte that is none, across buffers.
  const auto digits = [&] {
    for (;;) {
      while (detail::is(static_cast<uint8_t>(*p_), detail::kDigit)) ++p_;
      if (p_ != end_ || !refill()) return;
    }
  };
  bool integer = true;
  int c = current();
  if (c == '-') {
    ++p_;
    c = current();
  }
  if (c == '0') {
    ++p_;
  } else if (digit(c)) {
    digits();
  } else {
    return fail(Fault::kNumber);
  }
  c = current();
  if (c == '.') {
    integer = false;
    ++p_;
    if (!digit(current())) return fail(Fault::kNumber);
    digits();
    c = current();
  }
  if (c == 'e' || c == 'E') {
    integer = false;
    ++p_;
    c = current();
    if (c == '+' || c == '-') {
      ++p_;
      c = current();
    }
    if (!digit(c)) return fail(Fault::kNumber);
    digits();
  }
  const std::string_view text = end_token();
  if (!deliver) return true;
  if (integer) {
    const bool negative = text[0] == '-';
    // The magnitude, unless it is more than a 64-bit integer of its sign holds.
    const uint64_t limit = negative ? uint64_t{1} << 63 : UINT64_MAX;
    uint64_t u = 0;
    bool fits = true;
    for (size_t i = negative ? 1 : 0; i < text.size() && fits; ++i) {
      const auto d = static_cast<uint64_t>(text[i] - '0');
      if (u > (limit - d) / 10) {
        fits = false;
      } else {
        u = u * 10 + d;
      }
    }
    if (fits) {
      if (negative) {
        h_.number_integer(u == uint64_t{1} << 63 ? INT64_MIN : -static_cast<int64_t>(u));
      } else {
        h_.number_unsigned(u);
      }
      return true;
    }
  }
  h_.number_float(text);
  return true;
}

template <class Handler>
bool Parser<Handler>::literal(bool deliver) {
  const char first = *p_;
  const char* word = first == 't' ? "true" : first == 'f' ? "false" : "null";
  for (const char* w = word; *w != '\0'; ++w) {
    if (current() != static_cast<uint8_t>(*w)) return fail(Fault::kLiteral);
    ++p_;
  }
  if (!deliver) return true;
  if (first == 'n') {
    h_.null();
  } else {
    h_.boolean(first == 't');
  }
  return true;
}

}  // namespace vek::json
