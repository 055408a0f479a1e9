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

// Sizes are counted through the cumulative counts: a residual r has size
// [r != 0] + bit_width(m) with m = max(r, ~r) (r, or -r - 1 below zero),
// so the count of sizes >= 1 is the count of non-zero residuals and, for
// t >= 2, the count of sizes >= t is the count of m >= 2^(t-2). Each lane
// counts in 16 bits: a frame gives it at most 2^15 residuals.
inline constexpr unsigned kMagnitudeThresholds = kWideSizeCount - 2;  // m >= 2^0 .. 2^14

struct CumulativeCounts {
  uint32_t zeros = 0;
  std::array<uint32_t, kMagnitudeThresholds> at_least{};  // [j]: m >= 2^j
};

void count_plain(const int16_t* r, size_t n, CumulativeCounts& counts) {
  for (size_t t = 0; t < n; ++t) {
    const int32_t v = r[t];
    const uint32_t m = uint32_t(v ^ (v >> 31));
    counts.zeros += v == 0;
    for (unsigned j = 0; j < kMagnitudeThresholds; ++j) counts.at_least[j] += m >= (1u << j);
  }
}

SizeCounts sizes_from_cumulative(const CumulativeCounts& c, size_t n) {
  // cumulative[t] = count of sizes >= t, for t = 0 to 17.
  uint32_t cumulative[kWideSizeCount + 1];
  cumulative[0] = uint32_t(n);
  cumulative[1] = uint32_t(n) - c.zeros;
  for (unsigned t = 2; t < kWideSizeCount; ++t) cumulative[t] = c.at_least[t - 2];
  cumulative[kWideSizeCount] = 0;
  SizeCounts sizes{};
  for (unsigned s = 0; s < kWideSizeCount; ++s) sizes[s] = cumulative[s] - cumulative[s + 1];
  return sizes;
}

#if defined(__SSE2__)

uint32_t lane_sum(__m128i counts) {
  const __m128i pairs = _mm_madd_epi16(counts, _mm_set1_epi16(1));
  const __m128i halves = _mm_add_epi32(pairs, _mm_shuffle_epi32(pairs, 0x4E));
  return uint32_t(_mm_cvtsi128_si32(_mm_add_epi32(halves, _mm_shuffle_epi32(halves, 0xB1))));
}

// Returns the residuals counted (a multiple of 8).
size_t count_sse2(const int16_t* r, size_t n, CumulativeCounts& counts) {
  __m128i zeros = _mm_setzero_si128();
  __m128i at_least[kMagnitudeThresholds];
  for (unsigned j = 0; j < kMagnitudeThresholds; ++j) at_least[j] = _mm_setzero_si128();
  size_t t = 0;
  for (; t + 8 <= n; t += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + t));
    const __m128i m = _mm_max_epi16(v, _mm_xor_si128(v, _mm_set1_epi16(-1)));
    zeros = _mm_sub_epi16(zeros, _mm_cmpeq_epi16(v, _mm_setzero_si128()));
#pragma GCC unroll 16
    for (unsigned j = 0; j < kMagnitudeThresholds; ++j) {
      const __m128i below = _mm_set1_epi16(int16_t((1 << j) - 1));
      at_least[j] = _mm_sub_epi16(at_least[j], _mm_cmpgt_epi16(m, below));
    }
  }
  counts.zeros += lane_sum(zeros);
  for (unsigned j = 0; j < kMagnitudeThresholds; ++j) counts.at_least[j] += lane_sum(at_least[j]);
  return t;
}

__attribute__((target("avx2"))) uint32_t lane_sum(__m256i counts) {
  const __m256i pairs = _mm256_madd_epi16(counts, _mm256_set1_epi16(1));
  const __m128i quads =
      _mm_add_epi32(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1));
  const __m128i halves = _mm_add_epi32(quads, _mm_shuffle_epi32(quads, 0x4E));
  return uint32_t(_mm_cvtsi128_si32(_mm_add_epi32(halves, _mm_shuffle_epi32(halves, 0xB1))));
}

// Returns the residuals counted (a multiple of 16).
__attribute__((target("avx2"))) size_t count_avx2(const int16_t* r, size_t n,
                                                  CumulativeCounts& counts) {
  __m256i zeros = _mm256_setzero_si256();
  __m256i at_least[kMagnitudeThresholds];
  for (unsigned j = 0; j < kMagnitudeThresholds; ++j) at_least[j] = _mm256_setzero_si256();
  size_t t = 0;
  for (; t + 16 <= n; t += 16) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + t));
    const __m256i m = _mm256_max_epi16(v, _mm256_xor_si256(v, _mm256_set1_epi16(-1)));
    zeros = _mm256_sub_epi16(zeros, _mm256_cmpeq_epi16(v, _mm256_setzero_si256()));
#pragma GCC unroll 16
    for (unsigned j = 0; j < kMagnitudeThresholds; ++j) {
      const __m256i below = _mm256_set1_epi16(int16_t((1 << j) - 1));
      at_least[j] = _mm256_sub_epi16(at_least[j], _mm256_cmpgt_epi16(m, below));
    }
  }
  counts.zeros += lane_sum(zeros);
  for (unsigned j = 0; j < kMagnitudeThresholds; ++j) counts.at_least[j] += lane_sum(at_least[j]);
  return t;
}

// The AVX-512 form counts bit positions instead of comparing 15 times. With
// every bit below the highest set bit of m set (the "smeared" m, 2^k - 1 for
// a bit width k), m >= 2^j exactly when bit j is set, so the counts wanted are
// the counts of each bit position. The low bytes of 64 magnitudes (saturated
// to 255, which smeared values keep exact) and their high bytes are smeared
// byte by byte and transposed eight by eight with the Galois-field affine
// instruction (byte k of a result gathers bit k of the eight bytes of its
// quadword), whose set bits a byte popcount counts. A byte counter takes at
// most 8 per step, so the counters are emptied every 31 steps.
TARNEL_AVX512 __m512i magnitude(__m512i v) {
  return _mm512_max_epi16(v, _mm512_ternarylogic_epi32(v, v, v, 0x55));
}

// Every bit of each byte below its highest set bit set. The 16-bit shifts
// carry bits across bytes, which the masks drop (ternary 0xF8: a | (b & c)).
TARNEL_AVX512 __m512i smear_bytes(__m512i x) {
  x = _mm512_ternarylogic_epi32(x, _mm512_srli_epi16(x, 1), _mm512_set1_epi8(0x7F), 0xF8);
  x = _mm512_ternarylogic_epi32(x, _mm512_srli_epi16(x, 2), _mm512_set1_epi8(0x3F), 0xF8);
  return _mm512_ternarylogic_epi32(x, _mm512_srli_epi16(x, 4), _mm512_set1_epi8(0x0F), 0xF8);
}

// (No member initialisers: they would be compiled for the default target.)
struct BitCounters {
  __m512i low;   // byte k of each quadword: bit k of the low bytes
  __m512i high;  // ... of the high bytes
  uint64_t zeros;
  unsigned steps;
};

TARNEL_AVX512 void empty_counters(BitCounters& c, CumulativeCounts& counts) {
  uint8_t lows[64], highs[64];
  _mm512_storeu_si512(lows, c.low);
  _mm512_storeu_si512(highs, c.high);
  for (unsigned q = 0; q < 8; ++q) {
    for (unsigned k = 0; k < 8; ++k) counts.at_least[k] += lows[8 * q + k];
    for (unsigned k = 0; k + 8 < kMagnitudeThresholds; ++k)
      counts.at_least[8 + k] += highs[8 * q + k];
  }
  c.low = _mm512_setzero_si512();
  c.high = _mm512_setzero_si512();
  c.steps = 0;
}

TARNEL_AVX512 inline void count_step(__m512i a, __m512i b, BitCounters& c,
                                     CumulativeCounts& counts) {
  const __m512i zero = _mm512_setzero_si512();
  const __mmask64 zeros =
      _mm512_kunpackd(_mm512_cmpeq_epi16_mask(b, zero), _mm512_cmpeq_epi16_mask(a, zero));
  c.zeros += uint64_t(__builtin_popcountll(zeros));
  const __m512i ma = magnitude(a);
  const __m512i mb = magnitude(b);
  const __m512i low_bytes = smear_bytes(_mm512_packus_epi16(ma, mb));
  const __m512i high_bytes =
      smear_bytes(_mm512_packus_epi16(_mm512_srli_epi16(ma, 8), _mm512_srli_epi16(mb, 8)));
  // Byte k of every quadword: bit k alone, the columns the transposition picks.
  const __m512i columns = _mm512_set1_epi64(0x8040201008040201);
  c.low = _mm512_add_epi8(c.low,
                          _mm512_popcnt_epi8(_mm512_gf2p8affine_epi64_epi8(columns, low_bytes, 0)));
  c.high = _mm512_add_epi8(
      c.high, _mm512_popcnt_epi8(_mm512_gf2p8affine_epi64_epi8(columns, high_bytes, 0)));
  if (++c.steps == 31) empty_counters(c, counts);
}

// Counts all n residuals; the last step loads zeros past the end, which only
// the zero count sees, and takes them off again.
TARNEL_AVX512 size_t count_avx512(const int16_t* r, size_t n, CumulativeCounts& counts) {
  BitCounters c{_mm512_setzero_si512(), _mm512_setzero_si512(), 0, 0};
  size_t t = 0;
  for (; t + 64 <= n; t += 64) {
    count_step(_mm512_loadu_si512(r + t), _mm512_loadu_si512(r + t + 32), c, counts);
  }
  if (t < n) {
    const size_t left = n - t;
    const __mmask32 first = left >= 32 ? ~__mmask32{0} : (__mmask32{1} << left) - 1;
    const __mmask32 second = left <= 32 ? 0 : (__mmask32{1} << (left - 32)) - 1;
    count_step(_mm512_maskz_loadu_epi16(first, r + t), _mm512_maskz_loadu_epi16(second, r + t + 32),
               c, counts);
    c.zeros -= 64 - left;
  }
  empty_counters(c, counts);
  counts.zeros += uint32_t(c.zeros);
  return n;
}

#endif

// Code lengths in bits by variant and size, from the variants' code rows.
using VariantCosts = std::array<std::array<uint32_t, kWideSizeCount>, kWideVariantCount>;
const VariantCosts& variant_costs() {
  static const VariantCosts costs = [] {
    VariantCosts c{};
    for (unsigned m = 0; m < kWideVariantCount; ++m) {
      for (unsigned s = 0; s < kWideSizeCount; ++s) {
        const WideCodeRow& row = wide_code_rows()[m][s];
        c[m][s] = uint32_t(row.prefix_length) + row.raw_bits;
      }
    }
    return c;
  }();
  return costs;
}

// The same lengths by size, then variant, padded to a whole number of
// vectors (the padding variants are never chosen).
inline constexpr unsigned kPaddedVariants = 32;
using CostsBySize = std::array<std::array<uint32_t, kPaddedVariants>, kWideSizeCount>;
const CostsBySize& costs_by_size() {
  static const CostsBySize costs = [] {
    CostsBySize c{};
    for (unsigned m = 0; m < kWideVariantCount; ++m) {
      for (unsigned s = 0; s < kWideSizeCount; ++s) c[s][m] = variant_costs()[m][s];
    }
    return c;
  }();
  return costs;
}

// totals[m] += the bits of variant m for these size counts. The loop over
// the variants vectorises; with AVX2 its 32-bit multiplies are single
// instructions.
inline void add_variant_totals(const SizeCounts& counts, uint32_t (&totals)[kPaddedVariants]) {
  const CostsBySize& by_size = costs_by_size();
  for (unsigned s = 0; s < kWideSizeCount; ++s) {
    const uint32_t count = counts[s];
    if (count == 0) continue;
    for (unsigned m = 0; m < kPaddedVariants; ++m) totals[m] += count * by_size[s][m];
  }
}
void sum_variant_totals(const SizeCounts& counts, uint32_t (&totals)[kPaddedVariants]) {
  add_variant_totals(counts, totals);
}
#if TARNEL_HAS_AVX2_FORM
__attribute__((target("avx2"))) void sum_variant_totals_avx2(const SizeCounts& counts,
                                                             uint32_t (&totals)[kPaddedVariants]) {
  add_variant_totals(counts, totals);
}
#endif

// The give-up rule of the 16-bit variants (magnitude16.hpp): a variant is
// given up when its codes of the first k residuals exceed 16 k + 7 bits for
// some k. 16 bits is what the full-width variant spends on every residual.
inline constexpr int64_t kGiveUpSlackBits = 7;
inline constexpr unsigned kMethodBits = 5;  // rank keys: total, then method

// Whether a variant with these code lengths survives the give-up rule over
// the residuals. Only codes longer than the budget raise the running excess,
// so the counts bound what is still to come: the scan ends as soon as the
// excess so far plus all the costly codes not yet seen stays within the
// slack, which on real frames is within a few residuals.
bool survives_give_up(const std::array<uint32_t, kWideSizeCount>& cost, const SizeCounts& counts,
                      const int16_t* residuals, size_t n) {
  const int64_t budget = variant_costs()[kWideFullWidthMethod][0];
  int64_t to_come = 0;  // the excess of the costly codes not yet scanned
  for (unsigned s = 0; s < kWideSizeCount; ++s) {
    if (cost[s] > budget) to_come += int64_t(counts[s]) * (cost[s] - budget);
  }
  int64_t over = 0;  // bits spent minus the budget per residual so far
  for (size_t t = 0; over + to_come > kGiveUpSlackBits; ++t) {
    if (t == n) return true;
    const int64_t step = int64_t(cost[wide_residual_size(residuals[t])]) - budget;
    over += step;
    if (over > kGiveUpSlackBits) return false;
    if (step > 0) to_come -= step;
  }
  return true;
}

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

SizeCounts count_sizes(const int16_t* residuals, size_t n, PredictionForm form) {
  CumulativeCounts counts;
  size_t counted = 0;
#if defined(__SSE2__)
#if TARNEL_HAS_AVX512_FORM
  if (form == PredictionForm::kAvx512) counted = count_avx512(residuals, n, counts);
#endif
#if TARNEL_HAS_AVX2_FORM
  if (form == PredictionForm::kAvx2) counted = count_avx2(residuals, n, counts);
#endif
  if (form == PredictionForm::kPortable) counted = count_sse2(residuals, n, counts);
#else
  (void)form;
#endif
  count_plain(residuals + counted, n - counted, counts);
  return sizes_from_cumulative(counts, n);
}

SizeCounts count_sizes(const int16_t* residuals, size_t n) {
  return count_sizes(residuals, n, best_prediction_form());
}

SizeCounts count_sizes_reference(const int16_t* residuals, size_t n) {
  SizeCounts sizes{};
  for (size_t t = 0; t < n; ++t) ++sizes[wide_residual_size(residuals[t])];
  return sizes;
}

// The ranking of choose_wide_variant: the smallest total, ties to the lower
// method, the first that is not given up.
CodeChoice choose_wide_variant_by_sizes(const SizeCounts& counts, const int16_t* residuals,
                                        size_t n) {
  // Totals below 2^24 (n below 2^19, codes of at most 31 bits): the keys fit
  // 32 bits. Summed size by size, across all variants at once.
  uint32_t keys[kPaddedVariants] = {};
#if TARNEL_HAS_AVX2_FORM
  if (best_prediction_form() != PredictionForm::kPortable) {
    sum_variant_totals_avx2(counts, keys);
  } else {
    sum_variant_totals(counts, keys);
  }
#else
  sum_variant_totals(counts, keys);
#endif
  for (unsigned m = 0; m < kPaddedVariants; ++m) {
    keys[m] = m < kWideVariantCount ? keys[m] << kMethodBits | m : UINT32_MAX;
  }
  // The full-width variant is never given up, so this ends.
  for (;;) {
    unsigned best = 0;
    for (unsigned m = 1; m < kWideVariantCount; ++m) {
      if (keys[m] < keys[best]) best = m;
    }
    if (survives_give_up(variant_costs()[best], counts, residuals, n)) {
      const uint32_t total = keys[best] >> kMethodBits;
      return {uint8_t(best), uint16_t((total + 15) / 16 * 2)};
    }
    keys[best] = UINT32_MAX;
  }
}

}  // namespace tarnel
