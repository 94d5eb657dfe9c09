// The dump check's pass over a payload: its bytes added up and any byte with
// the top bit set noticed. Two ways of doing it: SSE2 where the target has
// it, and plain 64-bit words everywhere else (the page's WebAssembly among
// them). Both are here, so that the tests run the check on each whatever the
// build; the build's own choice is sum_payload.
#pragma once

#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vek {

/// Adds the n bytes at p (n a multiple of 16, at most 512) to sum, modulo
/// 256 at least (the check needs the sum modulo 128); true if any has its
/// top bit set.
using PayloadSum = bool (*)(const uint8_t* p, int n, unsigned& sum);

inline bool sum_payload_portable(const uint8_t* p, int n, unsigned& sum) {
  // Eight bytes a word: the sums in its four 16-bit lanes (at most 64 words
  // of 510 each), the top bits gathered.
  constexpr uint64_t kLow = 0x00FF00FF00FF00FFULL;
  uint64_t sums = 0;
  uint64_t tops = 0;
  for (int i = 0; i < n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    sums += (w & kLow) + (w >> 8 & kLow);
    tops |= w;
  }
  sum += static_cast<unsigned>((sums * 0x0001000100010001ULL) >> 48);
  return (tops & 0x8080808080808080ULL) != 0;
}

#if defined(__SSE2__)
inline bool sum_payload_sse2(const uint8_t* p, int n, unsigned& sum) {
  // Byte lanes that wrap keep the sum modulo 256; the sum of absolute
  // differences from zero adds the lanes up at the end.
  __m128i lanes = _mm_setzero_si128();
  __m128i tops = _mm_setzero_si128();
  for (int i = 0; i < n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    lanes = _mm_add_epi8(lanes, v);
    tops = _mm_or_si128(tops, v);
  }
  const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
  sum +=
      static_cast<unsigned>(_mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  return _mm_movemask_epi8(tops) != 0;
}
#endif

[[gnu::always_inline]] inline bool sum_payload(const uint8_t* p, int n, unsigned& sum) {
#if defined(__SSE2__)
  return sum_payload_sse2(p, n, sum);
#else
  return sum_payload_portable(p, n, sum);
#endif
}

}  // namespace vek
