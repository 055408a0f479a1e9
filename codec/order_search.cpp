#include "codec/order_search.hpp"

#include <array>
#include <utility>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "codec/cpu_features.hpp"
#include "codec/format.hpp"

namespace tarnel {
namespace {

// The filter sums c[k] v[t - k] in a wrapping 32-bit accumulator, then
// P = (A + 2048) >> 12. The kernels take the taps two at a time with the
// pairwise multiply-add of 16-bit lanes (v[t-k-1] c[k+1] + v[t-k] c[k] in one
// 32-bit lane): each product is at most 2^30 in magnitude and their sum wraps
// exactly as the accumulator does, so the sums are the filter's to the bit.
//
// Vectorised across samples without any shuffle: a 32-bit lane of the values
// loaded from v + t - k - 1 holds (v[t+2j-k-1], v[t+2j-k]), the pair output
// t + 2j needs for taps k + 1 and k; the load from v + t - k gives output
// t + 2j + 1 the same pair. So one accumulator takes the even outputs of a
// block and one the odd, with the same coefficient pair (c[k+1] low, c[k]
// high) in every lane. Taps are paired from k = 1; an odd order gets a zero
// c[m+1], which reads v[t - m - 1].
inline constexpr uint32_t kRounding = 2048;
inline constexpr unsigned kMaxPairs = (kMaxOrder + 1) / 2;

#if !defined(__SSE2__)
// The plain form, one sample at a time (processors without SSE2).
void predict_plain(const int16_t* c, const int16_t* v, size_t n, unsigned m, int16_t* r) {
  for (size_t t = 0; t < n; ++t) {
    uint32_t a = kRounding;
    for (unsigned k = 1; k <= m; ++k) a += uint32_t(int32_t{c[k]} * v[ptrdiff_t(t) - ptrdiff_t(k)]);
    r[t] = int16_t(uint16_t(uint32_t(uint16_t(v[t])) + (a >> 12)));
  }
}
#endif

#if defined(__SSE2__)

using CoefficientPairs = std::array<int32_t, kMaxPairs>;

CoefficientPairs pair_coefficients(const int16_t* c, unsigned m) {
  CoefficientPairs pairs{};
  for (unsigned q = 0; 2 * q + 1 <= m; ++q) {
    const unsigned k = 2 * q + 1;
    const uint16_t next = k + 1 <= m ? uint16_t(c[k + 1]) : 0;
    pairs[q] = int32_t(uint32_t(next) | uint32_t(uint16_t(c[k])) << 16);
  }
  return pairs;
}

template <unsigned Pairs>
void predict_sse2(const CoefficientPairs& pairs, const int16_t* v, size_t n, int16_t* r) {
  __m128i c[Pairs];
  for (unsigned q = 0; q < Pairs; ++q) c[q] = _mm_set1_epi32(pairs[q]);
  const __m128i rounding = _mm_set1_epi32(kRounding);
  const __m128i low = _mm_set1_epi32(0xFFFF);
  for (size_t t = 0; t < n; t += 8) {
    __m128i even = rounding;
    __m128i odd = rounding;
    const int16_t* past = v + t;
#pragma GCC unroll 16
    for (unsigned q = 0; q < Pairs; ++q) {
      const unsigned k = 2 * q + 1;
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(past - k - 1));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(past - k));
      even = _mm_add_epi32(even, _mm_madd_epi16(a, c[q]));
      odd = _mm_add_epi32(odd, _mm_madd_epi16(b, c[q]));
    }
    // P of the even outputs in the low halves, of the odd ones in the high.
    const __m128i p = _mm_or_si128(_mm_and_si128(_mm_srli_epi32(even, 12), low),
                                   _mm_andnot_si128(low, _mm_slli_epi32(odd, 4)));
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + t));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r + t), _mm_add_epi16(x, p));
  }
}

#define TARNEL_HAS_AVX2_FORM 1

template <unsigned Pairs>
__attribute__((target("avx2"))) void predict_avx2(const CoefficientPairs& pairs, const int16_t* v,
                                                  size_t n, int16_t* r) {
  __m256i c[Pairs];
  for (unsigned q = 0; q < Pairs; ++q) c[q] = _mm256_set1_epi32(pairs[q]);
  const __m256i rounding = _mm256_set1_epi32(kRounding);
  for (size_t t = 0; t < n; t += 16) {
    __m256i even = rounding;
    __m256i odd = rounding;
    const int16_t* past = v + t;
#pragma GCC unroll 16
    for (unsigned q = 0; q < Pairs; ++q) {
      const unsigned k = 2 * q + 1;
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(past - k - 1));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(past - k));
      even = _mm256_add_epi32(even, _mm256_madd_epi16(a, c[q]));
      odd = _mm256_add_epi32(odd, _mm256_madd_epi16(b, c[q]));
    }
    const __m256i p =
        _mm256_blend_epi16(_mm256_srli_epi32(even, 12), _mm256_slli_epi32(odd, 4), 0xAA);
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + t));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(r + t), _mm256_add_epi16(x, p));
  }
}

#define TARNEL_HAS_AVX512_FORM 1
#define TARNEL_AVX512 \
  __attribute__((target("avx512f,avx512bw,avx512vnni,avx512bitalg,gfni,popcnt")))

template <unsigned Pairs>
TARNEL_AVX512 void predict_avx512(const CoefficientPairs& pairs, const int16_t* v, size_t n,
                                  int16_t* r) {
  __m512i c[Pairs];
  for (unsigned q = 0; q < Pairs; ++q) c[q] = _mm512_set1_epi32(pairs[q]);
  const __m512i rounding = _mm512_set1_epi32(kRounding);
  // The fused multiply-add of pairs (VNNI) wraps its 32-bit lanes like the
  // accumulator; alternate pairs go to two accumulators per output parity,
  // which shortens the chains of dependent multiply-adds.
  for (size_t t = 0; t < n; t += 32) {
    __m512i even[2] = {rounding, _mm512_setzero_si512()};
    __m512i odd[2] = {rounding, _mm512_setzero_si512()};
    const int16_t* past = v + t;
#pragma GCC unroll 16
    for (unsigned q = 0; q < Pairs; ++q) {
      const unsigned k = 2 * q + 1;
      const __m512i a = _mm512_loadu_si512(past - k - 1);
      const __m512i b = _mm512_loadu_si512(past - k);
      even[q % 2] = _mm512_dpwssd_epi32(even[q % 2], a, c[q]);
      odd[q % 2] = _mm512_dpwssd_epi32(odd[q % 2], b, c[q]);
    }
    const __m512i even_sum = _mm512_add_epi32(even[0], even[1]);
    const __m512i odd_sum = _mm512_add_epi32(odd[0], odd[1]);
    // (The zero-masking shifts keep GCC from warning about the plain ones'
    // undefined pass-through operand.)
    const __m512i p =
        _mm512_mask_blend_epi16(0xAAAAAAAA, _mm512_maskz_srli_epi32(0xFFFF, even_sum, 12),
                                _mm512_maskz_slli_epi32(0xFFFF, odd_sum, 4));
    const __m512i x = _mm512_loadu_si512(v + t);
    _mm512_storeu_si512(r + t, _mm512_add_epi16(x, p));
  }
}

using PredictPairs = void (*)(const CoefficientPairs&, const int16_t*, size_t, int16_t*);

template <unsigned... Counts>
constexpr std::array<PredictPairs, sizeof...(Counts)> sse2_table(
    std::integer_sequence<unsigned, Counts...>) {
  return {&predict_sse2<Counts + 1>...};
}
template <unsigned... Counts>
constexpr std::array<PredictPairs, sizeof...(Counts)> avx2_table(
    std::integer_sequence<unsigned, Counts...>) {
  return {&predict_avx2<Counts + 1>...};
}

template <unsigned... Counts>
constexpr std::array<PredictPairs, sizeof...(Counts)> avx512_table(
    std::integer_sequence<unsigned, Counts...>) {
  return {&predict_avx512<Counts + 1>...};
}

// Indexed by the pair count - 1.
constexpr auto kSse2 = sse2_table(std::make_integer_sequence<unsigned, kMaxPairs>());
constexpr auto kAvx2 = avx2_table(std::make_integer_sequence<unsigned, kMaxPairs>());
constexpr auto kAvx512 = avx512_table(std::make_integer_sequence<unsigned, kMaxPairs>());

#else
#define TARNEL_HAS_AVX2_FORM 0
#define TARNEL_HAS_AVX512_FORM 0
#endif

}  // namespace

bool prediction_form_supported(PredictionForm form) {
#if TARNEL_HAS_AVX2_FORM
  static const bool has_avx2 = cpu_has_avx2();
  if (form == PredictionForm::kAvx2) return has_avx2;
#endif
#if TARNEL_HAS_AVX512_FORM
  static const bool has_avx512 = cpu_has_avx512_vnni_bitalg_gfni();
  if (form == PredictionForm::kAvx512) return has_avx512;
#endif
  return form == PredictionForm::kPortable;
}

PredictionForm best_prediction_form() {
  static const PredictionForm best =
      prediction_form_supported(PredictionForm::kAvx512) ? PredictionForm::kAvx512
      : prediction_form_supported(PredictionForm::kAvx2) ? PredictionForm::kAvx2
                                                         : PredictionForm::kPortable;
  return best;
}

void predict_values(const int16_t* coefficients, const int16_t* values, size_t n, unsigned m,
                    int16_t* residuals, PredictionForm form) {
#if defined(__SSE2__)
  const unsigned pairs = (m + 1) / 2;
  const CoefficientPairs coefficient_pairs = pair_coefficients(coefficients, m);
#if TARNEL_HAS_AVX512_FORM
  if (form == PredictionForm::kAvx512) {
    kAvx512[pairs - 1](coefficient_pairs, values, n, residuals);
    return;
  }
#endif
#if TARNEL_HAS_AVX2_FORM
  if (form == PredictionForm::kAvx2) {
    kAvx2[pairs - 1](coefficient_pairs, values, n, residuals);
    return;
  }
#endif
  kSse2[pairs - 1](coefficient_pairs, values, n, residuals);
#else
  (void)form;
  predict_plain(coefficients, values, n, m, residuals);
#endif
}

void predict_values(const int16_t* coefficients, const int16_t* values, size_t n, unsigned m,
                    int16_t* residuals) {
  predict_values(coefficients, values, n, m, residuals, best_prediction_form());
}

}  // namespace tarnel
