#include "codec/filters.hpp"

#include "codec/frame_record.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarnel {
namespace {

// WATCHOUT: the accumulator must wrap modulo 2^32 exactly as both programs
// agree; unsigned arithmetic keeps that free of signed-overflow traps. Each
// product of a 16-bit coefficient and a sample value (at most 2^15 * 2^15)
// fits a signed 32-bit integer; only the sum wraps.
inline uint32_t product(int32_t coefficient, int32_t value) {
  return static_cast<uint32_t>(coefficient * value);
}

// P = floor((A + 2048) / 4096) of the wrapped accumulator A, that is A >> 12
// (arithmetic) plus bit 11 of A. Only the low 16 bits of P are ever used, and
// those equal the low 16 bits of ((A + 2048) mod 2^32) >> 12, arithmetic or
// logical: the two differ only by multiples of 2^20. So the filters start the
// accumulator at 2048 (the rounding term) and take P as a plain logical shift,
// which keeps the synthesis recurrence's dependency chain short.
constexpr uint32_t kRounding = 2048;
inline uint32_t prediction(uint32_t accumulator_with_rounding) {
  return accumulator_with_rounding >> 12;
}

// An 8-bit sample enters the sum as byte - 128. In modular arithmetic
// sum c[k] (b - 128) = sum c[k] b - 128 sum c[k], so the filters add the raw
// bytes onto this bias and spare a subtraction per term. The bias includes
// the rounding term.
uint32_t byte_bias(const int16_t* coefficients, unsigned m) {
  uint32_t bias = kRounding;
  for (unsigned k = 1; k <= m; ++k) bias -= product(coefficients[k], 128);
  return bias;
}

// Prediction, vectorised across samples: the coefficient loop is outside and
// each pass adds one coefficient's contribution to a block of accumulators.
constexpr size_t kBlock = 64;

template <class Sample>
[[gnu::always_inline]] inline void predict_block(const int16_t* coefficients, const Sample* x,
                                                 size_t length, unsigned m, uint32_t bias,
                                                 Sample* residuals) {
  uint32_t acc[kBlock];
  for (size_t j = 0; j < length; ++j) acc[j] = bias;
  for (unsigned k = 1; k <= m; ++k) {
    const int32_t c = coefficients[k];
    const Sample* past = x - k;
    for (size_t j = 0; j < length; ++j) acc[j] += product(c, past[j]);
  }
  for (size_t j = 0; j < length; ++j) {
    // Residual = sample + P modulo 2^8 or 2^16: the narrowing conversion wraps.
    residuals[j] = static_cast<Sample>(static_cast<uint32_t>(x[j]) + prediction(acc[j]));
  }
}

template <class Sample>
void predict_frame(const int16_t* coefficients, const Sample* samples, size_t n, unsigned m,
                   uint32_t bias, Sample* residuals) {
  const Sample* x = samples + m;
  size_t start = 0;
  for (; start + kBlock <= n; start += kBlock) {
    predict_block(coefficients, x + start, kBlock, m, bias, residuals + start);
  }
  if (start < n) predict_block(coefficients, x + start, n - start, m, bias, residuals + start);
}

// Synthesis is a serial recurrence (each sample feeds the next prediction), so
// it is specialised per order: the coefficients sit in registers and the dot
// product is unrolled.
template <class Sample, unsigned M>
void synthesize_order(const int16_t* coefficients, Sample* samples, size_t n, uint32_t bias) {
  std::array<int32_t, M + 1> c{};
  for (unsigned k = 1; k <= M; ++k) c[k] = coefficients[k];
  Sample* x = samples + M;
  for (size_t i = 0; i < n; ++i) {
    // Oldest sample first: the newest one, just restored, joins the sum last.
    uint32_t a = bias;
#pragma GCC unroll 32
    for (unsigned k = M; k >= 1; --k) a += product(c[k], x[ptrdiff_t(i) - ptrdiff_t(k)]);
    x[i] = static_cast<Sample>(static_cast<uint32_t>(x[i]) - prediction(a));
  }
}

#if defined(__SSE2__)
// 16-bit synthesis with a shorter recurrence. With N = 4096 e + 2047 - A
// (A the sum without the rounding term), the sample is x = e - P =
// floor(N / 4096) modulo 2^16, that is bits 12 to 27 of N; so bits 16 to 31 of
// 16 N, and 16 N mod 2^32 = 65536 e + 16 * 2047 - sum 16 c[k] x[n-k] is exact
// modular arithmetic. One arithmetic shift then yields the sample already
// sign-extended, and the recurrence from one sample to the next is a
// multiply, an add and a shift.
//
// The newest kSerialTerms samples are multiplied one by one from registers;
// the older ones sit in sliding vectors of 8 samples (newest in lane 0) and
// are summed with pairwise 16-bit multiply-adds (their pairwise sums wrap
// like the 32-bit accumulator). A sample joins the vectors kSerialTerms
// positions after it was restored, so the vector sum is ready long before it
// is needed.
inline constexpr unsigned kSerialTerms = 4;
inline constexpr uint32_t kScaledBias = 16 * 2047;

// The newest sample must join the sum last, so that only its product and one
// add lie between two samples; the compiler would otherwise reassociate the
// modular sum and lengthen that chain.
inline void keep_sum_order(uint32_t& partial) {
  __asm__("" : "+r"(partial));
}

template <unsigned M>
void synthesize_wide_order(const int16_t* coefficients, int16_t* samples, size_t n, uint32_t) {
  constexpr unsigned kSerial = M < kSerialTerms ? M : kSerialTerms;
  constexpr unsigned kWindows = (M - kSerial + 7) / 8;
  int16_t* x = samples + M;
  uint32_t d[kSerial + 1];  // -16 c[k]
  int32_t s[kSerial + 1];   // x[i - k]
  for (unsigned k = 1; k <= kSerial; ++k) {
    d[k] = static_cast<uint32_t>(-16 * int32_t{coefficients[k]});
    s[k] = x[-ptrdiff_t(k)];
  }
  // Window w, lane j: x[i - k] and c[k] for k = kSerial + 1 + 8 w + j; zero past M.
  __m128i window[kWindows + 1];
  __m128i weight[kWindows + 1];
  for (unsigned w = 0; w < kWindows; ++w) {
    alignas(16) int16_t values[8];
    alignas(16) int16_t c[8];
    for (unsigned j = 0; j < 8; ++j) {
      const unsigned k = kSerial + 1 + 8 * w + j;
      values[j] = k <= M ? x[-ptrdiff_t(k)] : int16_t{0};
      c[j] = k <= M ? coefficients[k] : int16_t{0};
    }
    window[w] = _mm_load_si128(reinterpret_cast<const __m128i*>(values));
    weight[w] = _mm_load_si128(reinterpret_cast<const __m128i*>(c));
  }
  for (size_t i = 0; i < n; ++i) {
    uint32_t acc = (uint32_t{static_cast<uint16_t>(x[i])} << 16) + kScaledBias;
    if constexpr (kWindows > 0) {
      __m128i sum = _mm_madd_epi16(window[0], weight[0]);
#pragma GCC unroll 4
      for (unsigned w = 1; w < kWindows; ++w)
        sum = _mm_add_epi32(sum, _mm_madd_epi16(window[w], weight[w]));
      sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
      sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
      acc -= static_cast<uint32_t>(_mm_cvtsi128_si32(sum)) << 4;
#pragma GCC unroll 4
      for (unsigned w = kWindows - 1; w >= 1; --w) {
        window[w] = _mm_or_si128(_mm_slli_si128(window[w], 2), _mm_srli_si128(window[w - 1], 14));
      }
      window[0] = _mm_insert_epi16(_mm_slli_si128(window[0], 2), s[kSerial], 0);
    }
#pragma GCC unroll 8
    for (unsigned k = kSerial; k >= 2; --k) acc += d[k] * static_cast<uint32_t>(s[k]);
    keep_sum_order(acc);
    acc += d[1] * static_cast<uint32_t>(s[1]);
    const int32_t restored = static_cast<int32_t>(acc) >> 16;
    x[i] = static_cast<int16_t>(restored);
#pragma GCC unroll 8
    for (unsigned k = kSerial; k >= 2; --k) s[k] = s[k - 1];
    s[1] = restored;
  }
}
#endif

template <class Sample>
using SynthesizeOrder = void (*)(const int16_t*, Sample*, size_t, uint32_t);

template <class Sample, unsigned... Orders>
constexpr std::array<SynthesizeOrder<Sample>, sizeof...(Orders)> synthesis_table(
    std::integer_sequence<unsigned, Orders...>) {
#if defined(__SSE2__)
  if constexpr (sizeof(Sample) == 2) {
    return {&synthesize_wide_order<Orders + 1>...};
  } else {
    return {&synthesize_order<Sample, Orders + 1>...};
  }
#else
  return {&synthesize_order<Sample, Orders + 1>...};
#endif
}

// Orders 1 to 30, indexed by order - 1.
template <class Sample>
constexpr auto kSynthesis =
    synthesis_table<Sample>(std::make_integer_sequence<unsigned, kMaxOrder>());

// Any other order (the frame record never carries one above 30).
template <class Sample>
void synthesize_any(const int16_t* coefficients, Sample* samples, size_t n, unsigned m,
                    uint32_t bias) {
  Sample* x = samples + m;
  for (size_t i = 0; i < n; ++i) {
    uint32_t a = bias;
    for (unsigned k = 1; k <= m; ++k) a += product(coefficients[k], x[ptrdiff_t(i) - ptrdiff_t(k)]);
    x[i] = static_cast<Sample>(static_cast<uint32_t>(x[i]) - prediction(a));
  }
}

template <class Sample>
void synthesize_frame(const int16_t* coefficients, Sample* samples, size_t n, unsigned m,
                      uint32_t bias) {
  if (m >= 1 && m <= kMaxOrder) {
    kSynthesis<Sample>[m - 1](coefficients, samples, n, bias);
  } else {
    synthesize_any(coefficients, samples, n, m, bias);
  }
}

}  // namespace

void predict(const int16_t* coefficients, const uint8_t* samples, size_t n, unsigned m,
             uint8_t* residuals) {
  predict_frame(coefficients, samples, n, m, byte_bias(coefficients, m), residuals);
}

void predict(const int16_t* coefficients, const int16_t* samples, size_t n, unsigned m,
             int16_t* residuals) {
  predict_frame(coefficients, samples, n, m, kRounding, residuals);
}

void synthesize(const int16_t* coefficients, uint8_t* samples, size_t n, unsigned m) {
  synthesize_frame(coefficients, samples, n, m, byte_bias(coefficients, m));
}

void synthesize(const int16_t* coefficients, int16_t* samples, size_t n, unsigned m) {
  synthesize_frame(coefficients, samples, n, m, kRounding);
}

void synthesize_reference(const int16_t* coefficients, int16_t* samples, size_t n, unsigned m) {
  synthesize_any(coefficients, samples, n, m, kRounding);
}

}  // namespace tarnel
