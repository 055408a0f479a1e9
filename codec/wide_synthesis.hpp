#pragma once
// One step of the 16-bit synthesis filter at a fixed order M, for the loops
// that restore a frame (in place over decoded residuals, or side by side with
// the residual decoder).
//
// A shorter recurrence than the rule's: with N = 4096 e + 2047 - A (A the
// sum of c[k] x[n-k], without the rounding term), the restored sample is
// x = e - P = floor(N / 4096) modulo 2^16, that is bits 12 to 27 of N; so
// bits 16 to 31 of 16 N, and 16 N mod 2^32 = 65536 e + 16 * 2047 -
// sum 16 c[k] x[n-k] is exact modular arithmetic. One arithmetic shift then
// yields the sample already sign-extended, and the chain from one sample to
// the next is a multiply, an add and a shift.
//
// The newest samples (wide_serial_terms of them) are multiplied one by one
// from registers; the older ones sit in sliding vectors of 8 samples (newest
// in lane 0) and are summed with pairwise 16-bit multiply-adds, whose
// pairwise sums wrap like the 32-bit accumulator. A sample joins the vectors
// that many positions after it was restored, so their sum is ready long
// before it is needed. Without SSE2 every term comes from registers.

#include <cstddef>
#include <cstdint>

#include "codec/fixed_point.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarnel {

// Terms from registers at order m: three, or four where that spares a whole
// vector (m = 4, 12, 20, 28); measured on the restoring loop, where each
// vector costs more than a multiply.
constexpr unsigned wide_serial_terms(unsigned m) {
#if defined(__SSE2__)
  const unsigned serial = m % 8 == 4 ? 4 : 3;
#else
  const unsigned serial = 30;
#endif
  return m < serial ? m : serial;
}

inline constexpr uint32_t kWideScaledBias = 16 * (kCoefficientOne - 1 - kPredictionRounding);

template <unsigned M>
struct WideSynthesis {
  static constexpr unsigned kSerial = wide_serial_terms(M);
  static constexpr unsigned kWindows = (M - kSerial + 7) / 8;
  uint32_t scaled[kSerial + 1];  // -16 c[k] for k = 1 to kSerial
  int32_t recent[kSerial + 1];   // x[n - k] for k = 1 to kSerial
#if defined(__SSE2__)
  // Window w, lane j: x[n - k] and c[k] for k = kSerial + 1 + 8 w + j; zero past M.
  __m128i window[kWindows + 1];
  __m128i weight[kWindows + 1];
#endif
};

// The newest sample must join the sum last, so that only its product and one
// add lie between two samples; the compiler would otherwise reassociate the
// modular sum and lengthen that chain.
[[gnu::always_inline]] inline void keep_sum_order(uint32_t& partial) {
  __asm__("" : "+r"(partial));
}

// `frame` is the first frame position, with M samples of history before it;
// `coefficients` holds c[1..M] at indices 1..M.
template <unsigned M>
[[gnu::always_inline]] inline void start_wide_synthesis(WideSynthesis<M>& f,
                                                        const int16_t* coefficients,
                                                        const int16_t* frame) {
  using F = WideSynthesis<M>;
  for (unsigned k = 1; k <= F::kSerial; ++k) {
    f.scaled[k] = static_cast<uint32_t>(-16 * int32_t{coefficients[k]});
    f.recent[k] = frame[-ptrdiff_t(k)];
  }
#if defined(__SSE2__)
  for (unsigned w = 0; w < F::kWindows; ++w) {
    alignas(16) int16_t values[8];
    alignas(16) int16_t c[8];
    for (unsigned j = 0; j < 8; ++j) {
      const unsigned k = F::kSerial + 1 + 8 * w + j;
      values[j] = k <= M ? frame[-ptrdiff_t(k)] : int16_t{0};
      c[j] = k <= M ? coefficients[k] : int16_t{0};
    }
    f.window[w] = _mm_load_si128(reinterpret_cast<const __m128i*>(values));
    f.weight[w] = _mm_load_si128(reinterpret_cast<const __m128i*>(c));
  }
#endif
}

// The sample restored from the next residual.
template <unsigned M>
[[gnu::always_inline]] inline int16_t restore_wide_sample(WideSynthesis<M>& f, int16_t residual) {
  using F = WideSynthesis<M>;
  uint32_t acc = (uint32_t{static_cast<uint16_t>(residual)} << 16) + kWideScaledBias;
#if defined(__SSE2__)
  if constexpr (F::kWindows > 0) {
    __m128i sum = _mm_madd_epi16(f.window[0], f.weight[0]);
#pragma GCC unroll 4
    for (unsigned w = 1; w < F::kWindows; ++w)
      sum = _mm_add_epi32(sum, _mm_madd_epi16(f.window[w], f.weight[w]));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
    acc -= static_cast<uint32_t>(_mm_cvtsi128_si32(sum)) << 4;
#pragma GCC unroll 4
    for (unsigned w = F::kWindows - 1; w >= 1; --w) {
      f.window[w] =
          _mm_or_si128(_mm_slli_si128(f.window[w], 2), _mm_srli_si128(f.window[w - 1], 14));
    }
    f.window[0] = _mm_insert_epi16(_mm_slli_si128(f.window[0], 2), f.recent[F::kSerial], 0);
  }
#endif
#pragma GCC unroll 32
  for (unsigned k = F::kSerial; k >= 2; --k)
    acc += f.scaled[k] * static_cast<uint32_t>(f.recent[k]);
  keep_sum_order(acc);
  acc += f.scaled[1] * static_cast<uint32_t>(f.recent[1]);
  const int32_t restored = static_cast<int32_t>(acc) >> 16;
#pragma GCC unroll 32
  for (unsigned k = F::kSerial; k >= 2; --k) f.recent[k] = f.recent[k - 1];
  f.recent[1] = restored;
  return static_cast<int16_t>(restored);
}

}  // namespace tarnel
