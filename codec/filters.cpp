#include "codec/filters.hpp"

#include "codec/frame_record.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "codec/cpu_features.hpp"
#include "codec/wide_synthesis.hpp"

#if defined(__SSE2__)
#include <immintrin.h>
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

#if defined(__SSE2__)
// 16-bit prediction, eight residuals at a time, at a fixed order M, with
// pairwise 16-bit multiply-adds: a lane holds x[n-k] and x[n-k-1] beside c[k]
// and c[k+1]. The pairwise sums wrap like the 32-bit accumulator (the one
// pair beyond its range, 2 x (-2^15)^2, wraps to the same value modulo
// 2^32). The low 16 bits of P are bits 12 to 27 of A + 2048, which a shift
// left by 4 and an arithmetic shift right by 16 bring into 16-bit range
// for the packing. Returns the residuals made: all but the n mod 8 last.
template <unsigned M>
size_t predict_wide_vectors(const int16_t* coefficients, const int16_t* samples, size_t n,
                            int16_t* residuals) {
  constexpr unsigned kPairs = M / 2;
  __m128i pair[kPairs + 1];  // c[k] in the low, c[k+1] in the high half, k = 1, 3, 5...
  for (unsigned p = 0; p < kPairs; ++p) {
    const uint32_t low = uint16_t(coefficients[2 * p + 1]);
    const uint32_t high = uint16_t(coefficients[2 * p + 2]);
    pair[p] = _mm_set1_epi32(int32_t(low | high << 16));
  }
  // An odd order's last coefficient pairs with a zero.
  const __m128i last = _mm_set1_epi32(M % 2 ? int32_t(uint16_t(coefficients[M])) : 0);
  const __m128i rounding = _mm_set1_epi32(int32_t(kRounding));
  const int16_t* x = samples + M;
  size_t j = 0;
  for (; j + 8 <= n; j += 8) {
    __m128i low = rounding;
    __m128i high = rounding;
#pragma GCC unroll 15
    for (unsigned p = 0; p < kPairs; ++p) {
      const unsigned k = 2 * p + 1;
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + j - k));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + j - k - 1));
      low = _mm_add_epi32(low, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), pair[p]));
      high = _mm_add_epi32(high, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), pair[p]));
    }
    if constexpr (M % 2 != 0) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + j - M));
      const __m128i zero = _mm_setzero_si128();
      low = _mm_add_epi32(low, _mm_madd_epi16(_mm_unpacklo_epi16(a, zero), last));
      high = _mm_add_epi32(high, _mm_madd_epi16(_mm_unpackhi_epi16(a, zero), last));
    }
    low = _mm_srai_epi32(_mm_slli_epi32(low, 4), 16);
    high = _mm_srai_epi32(_mm_slli_epi32(high, 4), 16);
    const __m128i p16 = _mm_packs_epi32(low, high);
    const __m128i now = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + j));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(residuals + j), _mm_add_epi16(now, p16));
  }
  return j;
}

using PredictWide = size_t (*)(const int16_t*, const int16_t*, size_t, int16_t*);

template <unsigned... Orders>
constexpr std::array<PredictWide, sizeof...(Orders)> wide_prediction_table(
    std::integer_sequence<unsigned, Orders...>) {
  return {&predict_wide_vectors<Orders + 1>...};
}

// Orders 1 to 30, indexed by order - 1.
constexpr auto kPredictWide =
    wide_prediction_table(std::make_integer_sequence<unsigned, kMaxOrder>());
#endif

#if defined(__SSE2__) && defined(__x86_64__) && defined(__GNUC__)
// The same with AVX2, sixteen residuals at a time: the 256-bit unpacks and
// packs work within each 128-bit half, so the lanes come out in order.
template <unsigned M>
__attribute__((target("avx2"))) size_t predict_wide_avx2(const int16_t* coefficients,
                                                         const int16_t* samples, size_t n,
                                                         int16_t* residuals) {
  constexpr unsigned kPairs = M / 2;
  __m256i pair[kPairs + 1];
  for (unsigned p = 0; p < kPairs; ++p) {
    const uint32_t low = uint16_t(coefficients[2 * p + 1]);
    const uint32_t high = uint16_t(coefficients[2 * p + 2]);
    pair[p] = _mm256_set1_epi32(int32_t(low | high << 16));
  }
  const __m256i last = _mm256_set1_epi32(M % 2 ? int32_t(uint16_t(coefficients[M])) : 0);
  const __m256i rounding = _mm256_set1_epi32(int32_t(kRounding));
  const int16_t* x = samples + M;
  size_t j = 0;
  for (; j + 16 <= n; j += 16) {
    __m256i low = rounding;
    __m256i high = rounding;
#pragma GCC unroll 15
    for (unsigned p = 0; p < kPairs; ++p) {
      const unsigned k = 2 * p + 1;
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + j - k));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + j - k - 1));
      low = _mm256_add_epi32(low, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), pair[p]));
      high = _mm256_add_epi32(high, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), pair[p]));
    }
    if constexpr (M % 2 != 0) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + j - M));
      const __m256i zero = _mm256_setzero_si256();
      low = _mm256_add_epi32(low, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, zero), last));
      high = _mm256_add_epi32(high, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, zero), last));
    }
    low = _mm256_srai_epi32(_mm256_slli_epi32(low, 4), 16);
    high = _mm256_srai_epi32(_mm256_slli_epi32(high, 4), 16);
    const __m256i p16 = _mm256_packs_epi32(low, high);
    const __m256i now = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + j));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(residuals + j), _mm256_add_epi16(now, p16));
  }
  return j;
}

template <unsigned... Orders>
constexpr std::array<PredictWide, sizeof...(Orders)> wide_prediction_avx2_table(
    std::integer_sequence<unsigned, Orders...>) {
  return {&predict_wide_avx2<Orders + 1>...};
}
constexpr auto kPredictWideAvx2 =
    wide_prediction_avx2_table(std::make_integer_sequence<unsigned, kMaxOrder>());
#define TARNEL_HAS_AVX2_PREDICTION 1
#else
#define TARNEL_HAS_AVX2_PREDICTION 0
#endif

// 16-bit prediction: the AVX2 kernel of the order where the processor has
// it (sixteen residuals at a time), the SSE2 kernel for what is left (eight
// at a time), then the plain blocks for the last n mod 8 residuals (and for
// any order beyond 30).
void predict_wide_frame(const int16_t* coefficients, const int16_t* samples, size_t n, unsigned m,
                        int16_t* residuals) {
  size_t done = 0;
#if defined(__SSE2__)
  if (m >= 1 && m <= kMaxOrder) {
#if TARNEL_HAS_AVX2_PREDICTION
    static const bool avx2 = cpu_has_avx2();
    if (avx2) done = kPredictWideAvx2[m - 1](coefficients, samples, n, residuals);
#endif
    done += kPredictWide[m - 1](coefficients, samples + done, n - done, residuals + done);
  }
#endif
  if (done < n) {
    predict_frame(coefficients, samples + done, n - done, m, kRounding, residuals + done);
  }
}

// Synthesis is a serial recurrence (each sample feeds the next prediction), so
// it is specialised per order: the coefficients sit in registers and the dot
// product is unrolled. This plain form serves 8-bit samples; the 16-bit form
// has a shorter chain (wide_synthesis.hpp).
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

// 16-bit synthesis: see wide_synthesis.hpp.
template <unsigned M>
void synthesize_wide_order(const int16_t* coefficients, int16_t* samples, size_t n, uint32_t) {
  int16_t* x = samples + M;
  WideSynthesis<M> filter;
  start_wide_synthesis(filter, coefficients, x);
  for (size_t i = 0; i < n; ++i) x[i] = restore_wide_sample(filter, x[i]);
}

template <class Sample>
using SynthesizeOrder = void (*)(const int16_t*, Sample*, size_t, uint32_t);

template <class Sample, unsigned... Orders>
constexpr std::array<SynthesizeOrder<Sample>, sizeof...(Orders)> synthesis_table(
    std::integer_sequence<unsigned, Orders...>) {
  if constexpr (sizeof(Sample) == 2) {
    return {&synthesize_wide_order<Orders + 1>...};
  } else {
    return {&synthesize_order<Sample, Orders + 1>...};
  }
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
  predict_wide_frame(coefficients, samples, n, m, residuals);
}

void predict_reference(const int16_t* coefficients, const int16_t* samples, size_t n, unsigned m,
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
