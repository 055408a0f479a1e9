// The size counts of 16-bit residuals, in a portable form and in forms for
// SSE2, AVX2 and AVX-512 (with BITALG and GFNI).

#include "codec/codes/wide_sizes.hpp"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "codec/cpu_features.hpp"
#include "codec/kernel_forms.hpp"

namespace tarnel {
namespace {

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

#if TARNEL_X86_FORMS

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

TARNEL_AVX2_FORM uint32_t lane_sum(__m256i counts) {
  const __m256i pairs = _mm256_madd_epi16(counts, _mm256_set1_epi16(1));
  const __m128i quads =
      _mm_add_epi32(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1));
  const __m128i halves = _mm_add_epi32(quads, _mm_shuffle_epi32(quads, 0x4E));
  return uint32_t(_mm_cvtsi128_si32(_mm_add_epi32(halves, _mm_shuffle_epi32(halves, 0xB1))));
}

// Returns the residuals counted (a multiple of 16).
TARNEL_AVX2_FORM size_t count_avx2(const int16_t* r, size_t n, CumulativeCounts& counts) {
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
TARNEL_AVX512_ICL_FORM __m512i magnitude(__m512i v) {
  return _mm512_max_epi16(v, _mm512_ternarylogic_epi32(v, v, v, 0x55));
}

// Every bit of each byte below its highest set bit set. The 16-bit shifts
// carry bits across bytes, which the masks drop (ternary 0xF8: a | (b & c)).
TARNEL_AVX512_ICL_FORM __m512i smear_bytes(__m512i x) {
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

TARNEL_AVX512_ICL_FORM void empty_counters(BitCounters& c, CumulativeCounts& counts) {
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

TARNEL_AVX512_ICL_FORM inline void count_step(__m512i a, __m512i b, BitCounters& c,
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
TARNEL_AVX512_ICL_FORM size_t count_avx512(const int16_t* r, size_t n, CumulativeCounts& counts) {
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

// Returns the residuals counted.
size_t count_in_form(const int16_t* residuals, size_t n, SizeCountForm form,
                     CumulativeCounts& counts) {
#if TARNEL_X86_FORMS
  switch (form) {
    case SizeCountForm::kPortable:
      return 0;
    case SizeCountForm::kSse2:
      return count_sse2(residuals, n, counts);
    case SizeCountForm::kAvx2:
      return count_avx2(residuals, n, counts);
    case SizeCountForm::kAvx512:
      return count_avx512(residuals, n, counts);
  }
#else
  (void)residuals, (void)n, (void)form, (void)counts;
#endif
  return 0;
}

}  // namespace

SizeCounts count_sizes(const int16_t* residuals, size_t n, SizeCountForm form) {
  CumulativeCounts counts;
  const size_t counted = count_in_form(residuals, n, form, counts);
  count_plain(residuals + counted, n - counted, counts);
  return sizes_from_cumulative(counts, n);
}

SizeCounts count_sizes(const int16_t* residuals, size_t n) {
  return count_sizes(residuals, n, selected_form<SizeCountForm>());
}

SizeCounts count_sizes_reference(const int16_t* residuals, size_t n) {
  SizeCounts sizes{};
  for (size_t t = 0; t < n; ++t) ++sizes[wide_residual_size(residuals[t])];
  return sizes;
}

}  // namespace tarnel
