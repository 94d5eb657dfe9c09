// Buffered text output for the listings. The hot paths (dump lines, event
// columns) write through table-driven hex and decimal helpers instead of
// printf; everything rarer goes through printf().
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "io.h"

namespace vek {

/// "%02X" of every byte value, two characters per byte, built at compile time.
struct HexPairs {
  char text[512];
  constexpr HexPairs() : text() {
    constexpr char digits[] = "0123456789ABCDEF";
    for (int b = 0; b < 256; ++b) {
      text[2 * b] = digits[b >> 4];
      text[2 * b + 1] = digits[b & 15];
    }
  }
};
inline constexpr HexPairs kHexPairs{};

/// "%02X " of every byte value in four-byte cells (the fourth is padding), so
/// that a cell is copied with one four-byte move.
struct HexCells {
  char text[1024];
  constexpr HexCells() : text() {
    for (int b = 0; b < 256; ++b) {
      text[4 * b] = kHexPairs.text[2 * b];
      text[4 * b + 1] = kHexPairs.text[2 * b + 1];
      text[4 * b + 2] = ' ';
      text[4 * b + 3] = ' ';
    }
  }
};
inline constexpr HexCells kHexCells{};

/// Writes n "%02X " cells at p, which needs room for 3 * n + 1 bytes; returns the end.
inline char* put_hex_cells(char* p, const uint8_t* bytes, int n) {
  for (int i = 0; i < n; ++i) {
    std::memcpy(p, kHexCells.text + 4 * bytes[i], 4);
    p += 3;
  }
  return p;
}

/// "%03d" of 0 to 999, three characters per value.
struct Decimals {
  char text[3000];
  constexpr Decimals() : text() {
    for (int v = 0; v < 1000; ++v) {
      text[3 * v] = static_cast<char>('0' + v / 100);
      text[3 * v + 1] = static_cast<char>('0' + v / 10 % 10);
      text[3 * v + 2] = static_cast<char>('0' + v % 10);
    }
  }
};
inline constexpr Decimals kDecimals{};

/// "%03d" of 0 to 999 in the low three bytes of a word, the first digit
/// lowest, so that three digits are stored with one move.
struct DecimalWords {
  uint32_t word[1000];
  constexpr DecimalWords() : word() {
    for (int v = 0; v < 1000; ++v) {
      word[v] = static_cast<uint32_t>('0' + v / 100) |
                static_cast<uint32_t>('0' + v / 10 % 10) << 8 |
                static_cast<uint32_t>('0' + v % 10) << 16;
    }
  }
};
inline constexpr DecimalWords kDecimalWords{};

/// "%d" of 0 to 999 in the low bytes of a word, the first digit lowest, and
/// the number of digits in the top byte.
struct PlainDecimalWords {
  uint32_t word[1000];
  constexpr PlainDecimalWords() : word() {
    for (int v = 0; v < 1000; ++v) {
      const int digits = v >= 100 ? 3 : v >= 10 ? 2 : 1;
      uint32_t w = static_cast<uint32_t>(digits) << 24;
      for (int i = 0, rest = v; i < digits; ++i, rest /= 10) {
        w |= static_cast<uint32_t>('0' + rest % 10) << (8 * (digits - 1 - i));
      }
      word[v] = w;
    }
  }
};
inline constexpr PlainDecimalWords kPlainDecimalWords{};

/// Whether a byte of text taken from the input may reach a terminal as it
/// is: only the printable ASCII characters 20 to 7E. Every other byte could
/// start or be part of a control sequence (ESC, the C1 controls 80 to 9F,
/// UTF-8's C2 9B for CSI).
constexpr bool safe_on_terminal(uint8_t c) {
  return c >= 0x20 && c <= 0x7E;
}
/// What a terminal is shown in place of every other byte.
inline constexpr char kTerminalStandIn = '?';

class Writer {
 public:
  /// A null sink takes everything and keeps nothing.
  explicit Writer(Sink* sink);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void put(char c) {
    if (cur_ == end_) drain();
    *cur_++ = c;
  }
  void write(const char* s, size_t n) {
    if (n <= 8 && end_ - cur_ >= 8 && !live_) {  // names and short texts
      for (size_t i = 0; i < n; ++i) cur_[i] = s[i];
      cur_ += n;
      return;
    }
    write_long(s, n);
  }
  void puts(const char* s) { write(s, std::strlen(s)); }

  /// Text taken from the input: a name in the dump, the letters of a block
  /// header, a string or key of a document, a track name or text of a MIDI
  /// file. Written as it is to a file or a pipe; when the stream is a
  /// terminal (set_terminal), every byte outside 20 to 7E goes out as "?",
  /// so that no crafted input can send control sequences to the screen.
  /// Every byte from the input that is shown as text goes out through here
  /// (or through terminal_safe for text put together first); the names the
  /// user typed (the input's and DIR) are not input text and go out as given.
  void input_text(const char* s, size_t n);
  void input_text(const uint8_t* s, size_t n) { input_text(reinterpret_cast<const char*>(s), n); }
  /// Whether the stream is a terminal, as the console found; false unless set.
  void set_terminal(bool terminal) { terminal_ = terminal; }
  bool terminal() const { return terminal_; }
  /// For input text put together before it is written (the letters in a
  /// printf message, a dump line's character column): makes the n bytes at
  /// s what input_text would write of them to this stream, in place.
  void terminal_safe(uint8_t* s, size_t n) const {
    if (terminal_) make_terminal_safe(s, n);
  }
  void terminal_safe(char* s, size_t n) const { terminal_safe(reinterpret_cast<uint8_t*>(s), n); }
  /// The rule itself: every byte outside 20 to 7E becomes "?", in place.
  static void make_terminal_safe(uint8_t* s, size_t n) {
    for (size_t i = 0; i < n; ++i) s[i] = safe_on_terminal(s[i]) ? s[i] : kTerminalStandIn;
  }
  /// A string literal, its length known at compile time (the hot paths).
  template <size_t N>
  void text(const char (&s)[N]) {
    char* p = reserve(N - 1);
    std::memcpy(p, s, N - 1);
    commit(p + N - 1);
  }

  /// Two upper-case hex digits ("%02X" of one byte).
  void hex2(uint8_t b) {
    reserve(2);
    std::memcpy(cur_, kHexPairs.text + 2 * b, 2);
    cur_ += 2;
  }
  /// "%04X" of 0 to FFFF.
  void hex4(unsigned v) {
    hex2(static_cast<uint8_t>(v >> 8));
    hex2(static_cast<uint8_t>(v));
  }
  /// "%0*d": the sign first, then zeros up to the width, as printf does.
  void dec_zero(long long v, int width) {
    if (v >= 0 && v < 1000000 && width <= 3) {
      commit(put_number(reserve(8), static_cast<int>(v), width));
      return;
    }
    dec_zero_slow(v, width);
  }
  /// "%d".
  void dec(long long v) { dec_zero(v, 0); }

  void printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void vprintf(const char* fmt, va_list args) __attribute__((format(printf, 2, 0)));

  /// The digits of v (0 to 999), at least `width` of them, zero-padded;
  /// writes up to four bytes at p, keeps the digits.
  static char* put_digits(char* p, int v, int width) {
    // One move each for the widths of 3 and 1, the bytes behind the digits
    // left for the next to overwrite.
    if (width == 3) {
      std::memcpy(p, &kDecimalWords.word[v], 4);
      return p + 3;
    }
    if (width <= 1) {
      const uint32_t w = kPlainDecimalWords.word[v];
      std::memcpy(p, &w, 4);
      return p + (w >> 24);
    }
    const int digits = v >= 100 ? 3 : v >= 10 ? 2 : 1;
    const int n = digits > width ? digits : width;
    std::memcpy(p, kDecimals.text + 3 * v + 3 - n, 3);  // copies 3, keeps n
    return p + n;
  }
  /// "%0*d" of 0 to 999999 with a width of at most 3, written at p (which
  /// must have room for 8 bytes); returns the end.
  static char* put_number(char* p, int v, int width) {
    if (v >= 1000) {  // block numbers and long gates
      p = put_digits(p, v / 1000, 1);
      v %= 1000;
      width = 3;
    }
    return put_digits(p, v, width);
  }

  /// Makes room for n bytes (n at most the capacity) and returns where they go;
  /// the caller writes them and calls commit() with the end it reached.
  char* reserve(size_t n) {
    if (static_cast<size_t>(end_ - cur_) < n) drain();
    return cur_;
  }
  void commit(char* end) { cur_ = end; }

  /// Hands everything buffered to the stream and flushes it; false once any
  /// write to the stream has failed.
  bool flush();
  /// What follows is binary (a dump): see Sink::binary.
  void binary() {
    drain();
    if (sink_ != nullptr) sink_->binary();
  }

  /// Called from the write to the stream that fails, so that the run can end
  /// there (the hook may throw); later output is dropped, so that the stream
  /// never holds a listing with a gap in it.
  void on_failure(void (*hook)(void*), void* context) {
    failure_hook_ = hook;
    failure_context_ = context;
  }

  /// For messages: hand every printf()/puts()/write() to the stream at once,
  /// after flushing `first` (the listing), so that messages show up in their
  /// place. text() and the number writers still buffer (the progress line).
  void set_live(Writer* first) {
    live_ = true;
    live_first_ = first;
  }
  /// Ends a message: a live writer hands what it holds to the stream at once.
  void end_message() {
    if (!live_) return;
    if (live_first_ != nullptr) live_first_->flush();
    flush();
  }

 private:
  static constexpr size_t kCapacity = 1 << 16;
  void drain();
  void write_long(const char* s, size_t n);
  void dec_zero_slow(long long v, int width);

  Sink* sink_;
  std::unique_ptr<char[]> buf_;
  char* cur_;  ///< where the next byte goes
  char* end_;  ///< the end of the buffer
  bool failed_ = false;
  bool terminal_ = false;
  bool live_ = false;
  Writer* live_first_ = nullptr;
  void (*failure_hook_)(void*) = nullptr;
  void* failure_context_ = nullptr;
};

}  // namespace vek
