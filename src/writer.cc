#include "writer.h"

#include <cstdarg>

namespace vek {

namespace {

// Digits of |v| from the end of a 24-byte scratch; returns the first digit.
char* unsigned_digits(unsigned long long u, char* end) {
  char* p = end;
  do {
    *--p = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  return p;
}

unsigned long long magnitude(long long v) {
  return v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
}

}  // namespace

Writer::Writer(Sink* sink)
    : sink_(sink), buf_(new char[kCapacity]), cur_(buf_.get()), end_(buf_.get() + kCapacity) {}

Writer::~Writer() {
  failure_hook_ = nullptr;  // a destructor must not throw
  flush();
}

void Writer::drain() {
  const size_t len = static_cast<size_t>(cur_ - buf_.get());
  cur_ = buf_.get();  // first, since the hook may throw
  if (len == 0 || sink_ == nullptr || failed_) return;
  if (!sink_->write(buf_.get(), len)) {
    failed_ = true;
    if (failure_hook_ != nullptr) failure_hook_(failure_context_);
  }
}

bool Writer::flush() {
  drain();
  return !failed_;
}

void Writer::write_long(const char* s, size_t n) {
  // The listing goes out before the message is taken in: should the listing's
  // write fail and end the run, the message has not been written.
  if (live_ && live_first_ != nullptr) live_first_->flush();
  while (n > 0) {
    if (cur_ == end_) drain();
    size_t room = static_cast<size_t>(end_ - cur_);
    size_t chunk = n < room ? n : room;
    std::memcpy(cur_, s, chunk);
    cur_ += chunk;
    s += chunk;
    n -= chunk;
  }
  end_message();
}

void Writer::input_text(const char* s, size_t n) {
  if (!terminal_) {
    write(s, n);
    return;
  }
  // A terminal takes little; a copy in pieces keeps the input as it is.
  uint8_t shown[256];
  while (n > 0) {
    const size_t chunk = n < sizeof shown ? n : sizeof shown;
    std::memcpy(shown, s, chunk);
    make_terminal_safe(shown, chunk);
    write(reinterpret_cast<const char*>(shown), chunk);
    s += chunk;
    n -= chunk;
  }
}

void Writer::dec_zero_slow(long long v, int width) {
  char scratch[24];
  char* end = scratch + sizeof scratch;
  char* first = unsigned_digits(magnitude(v), end);
  int digits = static_cast<int>(end - first);
  int sign = v < 0 ? 1 : 0;
  int zeros = width - sign - digits;
  char* p = reserve(static_cast<size_t>(sign + (zeros > 0 ? zeros : 0) + digits));
  if (sign) *p++ = '-';
  for (; zeros > 0; --zeros) *p++ = '0';
  std::memcpy(p, first, static_cast<size_t>(digits));
  commit(p + digits);
}

void Writer::printf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  vprintf(fmt, args);
  va_end(args);
}

void Writer::vprintf(const char* fmt, va_list args) {
  char small[256];
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(small, sizeof small, fmt, args);
  if (n < 0) {
    failed_ = true;
  } else if (static_cast<size_t>(n) < sizeof small) {
    write(small, static_cast<size_t>(n));
  } else {
    // Only a very long file name gets here; allocate for the rare case.
    std::unique_ptr<char[]> big(new char[static_cast<size_t>(n) + 1]);
    std::vsnprintf(big.get(), static_cast<size_t>(n) + 1, fmt, again);
    write(big.get(), static_cast<size_t>(n));
  }
  va_end(again);
}

}  // namespace vek
