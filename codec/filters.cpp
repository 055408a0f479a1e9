#include "codec/filters.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "codec/cpu_features.hpp"
#include "codec/fixed_point.hpp"
#include "codec/format.hpp"
#include "codec/kernel_forms.hpp"
#include "codec/wide_synthesis.hpp"

#if TARNEL_X86_FORMS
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
inline uint32_t prediction(uint32_t accumulator_with_rounding) {
  return accumulator_with_rounding >> kCoefficientFractionBits;
}

// An 8-bit sample enters the sum as byte - 128. In modular arithmetic
// sum c[k] (b - 128) = sum c[k] b - 128 sum c[k], so the filters add the raw
// bytes onto this bias and spare a subtraction per term. The bias includes
// the rounding term.
uint32_t byte_bias(const int16_t* coefficients, unsigned m) {
  uint32_t bias = kPredictionRounding;
  for (unsigned k = 1; k <= m; ++k) bias -= product(coefficients[k], kByteOffset);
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

// The vector forms of the 16-bit prediction take the taps two at a time with
// the pairwise multiply-add of 16-bit lanes (x[t-k-1] c[k+1] + x[t-k] c[k] in
// one 32-bit lane): each product is at most 2^30 in magnitude and their sum
// wraps exactly as the accumulator does, so the sums are the filter's to the
// bit.
//
// Vectorised across samples without any shuffle: a 32-bit lane of the values
// loaded from x + t - k - 1 holds (x[t+2j-k-1], x[t+2j-k]), the pair output
// t + 2j needs for taps k + 1 and k; the load from x + t - k gives output
// t + 2j + 1 the same pair. So one accumulator takes the even outputs of a
// block and one the odd, with the same coefficient pair (c[k+1] low, c[k]
// high) in every lane. An even order pairs its taps from k = 1; an odd one
// from k = 0 with a zero in place of c[0], which multiplies the sample
// itself. So no form reads before the m samples of history, nor past the
// block it writes.
#if TARNEL_X86_FORMS

inline constexpr unsigned kMaxPairs = (kMaxOrder + 1) / 2;
// The low 16 bits of P of an odd output go to the high half of its lane: a
// shift left by 16 - 12 of the sum.
inline constexpr unsigned kLowHalfShift = 16 - kCoefficientFractionBits;

struct TapPairs {
  unsigned first;  // the first tap of the first pair: 1 for an even order, 0 for an odd one
  unsigned count;
  std::array<int32_t, kMaxPairs> pairs;  // (c[k+1] low, c[k] high), k = first, first + 2, ...
};

TapPairs pair_taps(const int16_t* coefficients, unsigned m) {
  TapPairs taps{1 - m % 2, (m + 1) / 2, {}};
  for (unsigned q = 0; q < taps.count; ++q) {
    const unsigned k = taps.first + 2 * q;
    const uint16_t high = k == 0 ? 0 : uint16_t(coefficients[k]);
    taps.pairs[q] = int32_t(uint32_t(uint16_t(coefficients[k + 1])) | uint32_t(high) << 16);
  }
  return taps;
}

// Each form predicts whole blocks of its width from the frame's start and
// returns the residuals made; Pairs is the pair count, fixed so that the
// coefficients stay in registers.
struct Sse2Prediction {
  static constexpr size_t kBlock = 8;
  template <unsigned Pairs>
  static size_t run(const TapPairs& taps, const int16_t* x, size_t n, int16_t* r) {
    __m128i c[Pairs];
    for (unsigned q = 0; q < Pairs; ++q) c[q] = _mm_set1_epi32(taps.pairs[q]);
    const __m128i rounding = _mm_set1_epi32(kPredictionRounding);
    const __m128i low = _mm_set1_epi32(0xFFFF);
    size_t t = 0;
    for (; t + kBlock <= n; t += kBlock) {
      __m128i even = rounding;
      __m128i odd = rounding;
      const int16_t* past = x + t - taps.first;
#pragma GCC unroll 16
      for (unsigned q = 0; q < Pairs; ++q) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(past - 2 * q - 1));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(past - 2 * q));
        even = _mm_add_epi32(even, _mm_madd_epi16(a, c[q]));
        odd = _mm_add_epi32(odd, _mm_madd_epi16(b, c[q]));
      }
      // P of the even outputs in the low halves, of the odd ones in the high.
      const __m128i p =
          _mm_or_si128(_mm_and_si128(_mm_srli_epi32(even, kCoefficientFractionBits), low),
                       _mm_andnot_si128(low, _mm_slli_epi32(odd, kLowHalfShift)));
      const __m128i now = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + t));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(r + t), _mm_add_epi16(now, p));
    }
    return t;
  }
};

struct Avx2Prediction {
  static constexpr size_t kBlock = 16;
  template <unsigned Pairs>
  TARNEL_AVX2_FORM static size_t run(const TapPairs& taps, const int16_t* x, size_t n, int16_t* r) {
    __m256i c[Pairs];
    for (unsigned q = 0; q < Pairs; ++q) c[q] = _mm256_set1_epi32(taps.pairs[q]);
    const __m256i rounding = _mm256_set1_epi32(kPredictionRounding);
    size_t t = 0;
    for (; t + kBlock <= n; t += kBlock) {
      __m256i even = rounding;
      __m256i odd = rounding;
      const int16_t* past = x + t - taps.first;
#pragma GCC unroll 16
      for (unsigned q = 0; q < Pairs; ++q) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(past - 2 * q - 1));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(past - 2 * q));
        even = _mm256_add_epi32(even, _mm256_madd_epi16(a, c[q]));
        odd = _mm256_add_epi32(odd, _mm256_madd_epi16(b, c[q]));
      }
      const __m256i p = _mm256_blend_epi16(_mm256_srli_epi32(even, kCoefficientFractionBits),
                                           _mm256_slli_epi32(odd, kLowHalfShift), 0xAA);
      const __m256i now = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + t));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(r + t), _mm256_add_epi16(now, p));
    }
    return t;
  }
};

// The fused multiply-add of pairs (VNNI) wraps its 32-bit lanes like the
// accumulator; alternate pairs go to two accumulators per output parity,
// which shortens the chains of dependent multiply-adds.
struct Avx512Prediction {
  static constexpr size_t kBlock = 32;
  template <unsigned Pairs>
  TARNEL_AVX512_ICL_FORM static size_t run(const TapPairs& taps, const int16_t* x, size_t n,
                                           int16_t* r) {
    __m512i c[Pairs];
    for (unsigned q = 0; q < Pairs; ++q) c[q] = _mm512_set1_epi32(taps.pairs[q]);
    const __m512i rounding = _mm512_set1_epi32(kPredictionRounding);
    size_t t = 0;
    for (; t + kBlock <= n; t += kBlock) {
      __m512i even[2] = {rounding, _mm512_setzero_si512()};
      __m512i odd[2] = {rounding, _mm512_setzero_si512()};
      const int16_t* past = x + t - taps.first;
#pragma GCC unroll 16
      for (unsigned q = 0; q < Pairs; ++q) {
        const __m512i a = _mm512_loadu_si512(past - 2 * q - 1);
        const __m512i b = _mm512_loadu_si512(past - 2 * q);
        even[q % 2] = _mm512_dpwssd_epi32(even[q % 2], a, c[q]);
        odd[q % 2] = _mm512_dpwssd_epi32(odd[q % 2], b, c[q]);
      }
      const __m512i even_sum = _mm512_add_epi32(even[0], even[1]);
      const __m512i odd_sum = _mm512_add_epi32(odd[0], odd[1]);
      // (The zero-masking shifts keep GCC from warning about the plain ones'
      // undefined pass-through operand.)
      const __m512i p = _mm512_mask_blend_epi16(
          0xAAAAAAAA, _mm512_maskz_srli_epi32(0xFFFF, even_sum, kCoefficientFractionBits),
          _mm512_maskz_slli_epi32(0xFFFF, odd_sum, kLowHalfShift));
      const __m512i now = _mm512_loadu_si512(x + t);
      _mm512_storeu_si512(r + t, _mm512_add_epi16(now, p));
    }
    return t;
  }
};

using PredictBlocks = size_t (*)(const TapPairs&, const int16_t*, size_t, int16_t*);

// A form's kernels by pair count - 1.
template <class Form, unsigned... Counts>
constexpr std::array<PredictBlocks, sizeof...(Counts)> pair_table(
    std::integer_sequence<unsigned, Counts...>) {
  return {&Form::template run<Counts + 1>...};
}
template <class Form>
constexpr auto kPairKernels = pair_table<Form>(std::make_integer_sequence<unsigned, kMaxPairs>());

// The residuals the vector forms make: whole blocks of the form, then of
// each narrower vector form for what is left (the plain blocks take the
// last n mod 8).
size_t predict_vectors(const int16_t* coefficients, const int16_t* x, size_t n, unsigned m,
                       int16_t* residuals, PredictionForm form) {
  const TapPairs taps = pair_taps(coefficients, m);
  const unsigned at = taps.count - 1;
  size_t done = 0;
  switch (form) {
    case PredictionForm::kAvx512:
      done += kPairKernels<Avx512Prediction>[at](taps, x, n, residuals);
      [[fallthrough]];
    case PredictionForm::kAvx2:
      done += kPairKernels<Avx2Prediction>[at](taps, x + done, n - done, residuals + done);
      [[fallthrough]];
    case PredictionForm::kSse2:
      done += kPairKernels<Sse2Prediction>[at](taps, x + done, n - done, residuals + done);
      [[fallthrough]];
    case PredictionForm::kPortable:
      break;
  }
  return done;
}

#endif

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
             int16_t* residuals, PredictionForm form) {
  size_t done = 0;
#if TARNEL_X86_FORMS
  if (m >= 1 && m <= kMaxOrder) {
    done = predict_vectors(coefficients, samples + m, n, m, residuals, form);
  }
#else
  (void)form;
#endif
  if (done < n) {
    predict_frame(coefficients, samples + done, n - done, m, kPredictionRounding, residuals + done);
  }
}

void predict(const int16_t* coefficients, const int16_t* samples, size_t n, unsigned m,
             int16_t* residuals) {
  predict(coefficients, samples, n, m, residuals, selected_form<PredictionForm>());
}

void predict_reference(const int16_t* coefficients, const int16_t* samples, size_t n, unsigned m,
                       int16_t* residuals) {
  predict_frame(coefficients, samples, n, m, kPredictionRounding, residuals);
}

void synthesize(const int16_t* coefficients, uint8_t* samples, size_t n, unsigned m) {
  synthesize_frame(coefficients, samples, n, m, byte_bias(coefficients, m));
}

void synthesize(const int16_t* coefficients, int16_t* samples, size_t n, unsigned m) {
  synthesize_frame(coefficients, samples, n, m, kPredictionRounding);
}

void synthesize_reference(const int16_t* coefficients, int16_t* samples, size_t n, unsigned m) {
  synthesize_any(coefficients, samples, n, m, kPredictionRounding);
}

}  // namespace tarnel
