#include "codec/analysis.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "support/kernel_forms.hpp"

namespace tarnel {
namespace {

// ---------------------------------------------------------------------------
// Test signals, integer-only so that an independent model can reproduce them:
// a two-pole resonance driven by a linear-congruential noise source,
// v[n] = floor((a1 v[n-1] - a2 v[n-2]) / 2^14) + floor(noise / 2^noise_shift),
// clamped to [lo, hi] (and fed back clamped).
std::vector<int32_t> resonance(size_t count, int32_t a1, int32_t a2, int noise_shift, uint32_t seed,
                               int32_t lo, int32_t hi) {
  std::vector<int32_t> out;
  uint32_t state = seed;
  int64_t v1 = 0;
  int64_t v2 = 0;
  for (size_t i = 0; i < count; ++i) {
    state = state * 1103515245u + 12345u;
    const int32_t noise = int32_t((state >> 16) & 0x7FFF) - 16384;
    const int64_t v =
        std::clamp<int64_t>(((a1 * v1 - a2 * v2) >> 14) + (noise >> noise_shift), lo, hi);
    out.push_back(int32_t(v));
    v2 = v1;
    v1 = v;
  }
  return out;
}

std::vector<uint8_t> to_bytes(const std::vector<int32_t>& values) {
  std::vector<uint8_t> bytes;
  for (int32_t v : values) bytes.push_back(uint8_t(v + 128));
  return bytes;
}

std::vector<int16_t> to_words(const std::vector<int32_t>& values) {
  return std::vector<int16_t>(values.begin(), values.end());
}

std::vector<int16_t> leading(const CoefficientSet& c, unsigned m) {
  return std::vector<int16_t>(c.begin(), c.begin() + m + 1);
}

bool zero_beyond(const CoefficientSet& c, unsigned m) {
  return std::all_of(c.begin() + m + 1, c.end(), [](int16_t v) { return v == 0; });
}

// ---------------------------------------------------------------------------
// Window

TEST(AnalysisWindow, SampleRows) {
  const auto& w = analysis_window();
  const std::pair<int, int16_t> rows[] = {
      {0, 2852},     {1, 2852},     {6, 2852},     {7, 2853},     {64, 2925},
      {128, 3141},   {256, 3995},   {512, 7241},   {768, 12096},  {1024, 17821},
      {1536, 28394}, {2000, 32727}, {2041, 32766}, {2054, 32766}, {4095, 2852},
  };
  for (const auto& [index, value] : rows) EXPECT_EQ(w[index], value) << "entry " << index;
  for (int i = 2042; i <= 2053; ++i) EXPECT_EQ(w[i], 32767) << "entry " << i;
}

TEST(AnalysisWindow, SymmetricRisingAndFollowsTheFormula) {
  const auto& w = analysis_window();
  for (int i = 0; i < 4096; ++i) {
    EXPECT_EQ(w[i], w[4095 - i]) << "entry " << i;
    if (i > 0 && i < 2048) {
      EXPECT_GE(w[i], w[i - 1]) << "entry " << i;
    }
    const double x = 17809.41 - 14957.69 * std::cos(2 * std::numbers::pi * (i + 0.5) / 4096);
    EXPECT_EQ(w[i], std::min(32767.0, std::floor(x + 0.5))) << "entry " << i;
  }
}

// The 16-bit analysis writes the windowed frame to its scratch area; a frame
// of -32768 gives exactly minus the window entry used for each sample.
TEST(AnalysisWindow, FrameSamplesTheCentresOfEqualSlices) {
  const auto& w = analysis_window();
  struct Case {
    size_t n;
    size_t first;
    size_t stride;  // 0: uneven slices, checked against the phase formula
  };
  for (const Case& t : {Case{4096, 0, 1}, Case{2048, 1, 2}, Case{256, 8, 16}, Case{300, 0, 0}}) {
    SCOPED_TRACE(t.n);
    const std::vector<int16_t> frame(t.n, -32768);
    std::vector<int16_t> scratch(t.n);
    CoefficientSet c{};
    autocorrelation_analysis(frame.data(), scratch.data(), t.n, 1, c);
    const uint32_t step = (1u << 28) / t.n;
    for (size_t i = 0; i < t.n; ++i) {
      const size_t entry = t.stride ? t.first + t.stride * i : (step / 2 + i * step) >> 16;
      ASSERT_EQ(scratch[i], -w[entry]) << "sample " << i;
    }
  }
}

// ---------------------------------------------------------------------------
// Status rules

TEST(Analysis, SilenceGivesStatusOneWhateverTheHistory) {
  const unsigned m = 10;
  const std::vector<int32_t> noise = resonance(m, 20000, 9000, 0, 11, -128, 127);
  std::vector<uint8_t> bytes(m + 300, 128);
  std::vector<int16_t> words(m + 300, 0);
  for (unsigned i = 0; i < m; ++i) {
    bytes[i] = uint8_t(noise[i] + 128);
    words[i] = int16_t(noise[i] * 200);
  }
  std::vector<int16_t> scratch(300);
  CoefficientSet c;
  c.fill(99);
  EXPECT_EQ(covariance_analysis(bytes.data(), 300, m, c), kZeroSignal);
  EXPECT_TRUE(zero_beyond(c, 0) && c[0] == 0);
  EXPECT_EQ(covariance_analysis(words.data(), 300, m, c), kZeroSignal);
  EXPECT_EQ(autocorrelation_analysis(bytes.data() + m, 300, m, c), kZeroSignal);
  EXPECT_EQ(autocorrelation_analysis(words.data() + m, scratch.data(), 300, m, c), kZeroSignal);
  // Samples of magnitude 1 where the window is low round to 0: silence too.
  std::vector<int16_t> quiet(300, 0);
  quiet[0] = quiet[299] = 1;
  quiet[10] = -1;
  EXPECT_EQ(autocorrelation_analysis(quiet.data(), scratch.data(), 300, m, c), kZeroSignal);
}

// A 10-sample cycle repeated: the fixed-point error energy at step 15 equals
// the next numerator exactly, |r[0]| = |r[15]| = 48, which the 8-bit form refuses.
TEST(Analysis, EightBitUnitReflectionIsUnstable) {
  const uint8_t cycle[10] = {166, 230, 255, 232, 169, 90, 26, 1, 24, 87};
  std::vector<uint8_t> frame;
  for (int i = 0; i < 100; ++i) frame.push_back(cycle[i % 10]);
  CoefficientSet c;
  ASSERT_EQ(autocorrelation_analysis(frame.data(), frame.size(), 14, c), kAnalysisOk);
  EXPECT_EQ(leading(c, 14),
            (std::vector<int16_t>{4096, -10983, 15467, -15617, 15304, -14800, 14287, -14117, 14362,
                                  -14500, 14027, -12828, 10588, -6349, 2015}));
  EXPECT_EQ(autocorrelation_analysis(frame.data(), frame.size(), 15, c), kUnstable);
  EXPECT_EQ(autocorrelation_analysis(frame.data(), frame.size(), 30, c), kUnstable);
}

// A parabola: the fixed-point error energy after step 1 equals minus the
// step-2 numerator (15814), a reflection of exactly -1 (k = 2^30), which the
// 16-bit form accepts. The error energy is then 0, so order 3 has status 1.
TEST(Analysis, SixteenBitUnitReflectionIsAccepted) {
  const int64_t n = 1024;
  const int64_t q = (n - 1) * (n - 1) / 4;
  std::vector<int16_t> frame;
  for (int64_t i = 0; i < n; ++i) frame.push_back(int16_t(30001 * i * (n - 1 - i) / q - 3));
  std::vector<int16_t> scratch(n);
  CoefficientSet c;
  ASSERT_EQ(autocorrelation_analysis(frame.data(), scratch.data(), n, 2, c), kAnalysisOk);
  EXPECT_EQ(leading(c, 2), (std::vector<int16_t>{4096, -8192, 4096}));
  EXPECT_EQ(autocorrelation_analysis(frame.data(), scratch.data(), n, 3, c), kZeroSignal);
}

TEST(Analysis, CovarianceZeroPivotIsUnstable) {
  CoefficientSet c;
  // Silent history before a one-sample frame: phi(1, 1) = 0.
  const int16_t words[2] = {0, 1000};
  EXPECT_EQ(covariance_analysis(words, 1, 1, c), kUnstable);
  const uint8_t bytes[2] = {128, 200};
  EXPECT_EQ(covariance_analysis(bytes, 1, 1, c), kUnstable);
  // A full-scale alternation is predicted exactly at order 1: a singular matrix at order 4.
  std::vector<int16_t> alternating;
  for (int i = 0; i < 516; ++i) alternating.push_back(i % 2 ? 32767 : -32768);
  EXPECT_EQ(covariance_analysis(alternating.data(), 512, 4, c), kUnstable);
}

// One history sample h and one frame sample x give a[1] = -x / h exactly.
TEST(Analysis, CovarianceQuantisesHalvesToEvenAndWraps) {
  struct Case {
    int16_t history;
    int16_t sample;
    int16_t expected;
  };
  const Case cases[] = {
      {8192, -5, 2},          // 2.5 -> 2
      {8192, -7, 4},          // 3.5 -> 4
      {8192, 5, -2},          // -2.5 -> -2
      {8192, 7, -4},          // -3.5 -> -4
      {8192, -9, 4},          // 4.5 -> 4
      {8192, -3, 2},          // 1.5 -> 2
      {1, 100, -16384},       // -409600 wraps to -16384
      {1, -8, -32768},        // 32768 wraps to -32768
      {-1, -7, -28672},       // -28672 stays
      {1, -32768, 0},         // 2^27 keeps no low bits
      {-32768, 32767, 4096},  // 4095.875 -> 4096
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(testing::Message() << t.history << ", " << t.sample);
    const int16_t samples[2] = {t.history, t.sample};
    CoefficientSet c;
    ASSERT_EQ(covariance_analysis(samples, 1, 1, c), kAnalysisOk);
    EXPECT_EQ(c[0], 4096);
    EXPECT_EQ(c[1], t.expected);
    EXPECT_TRUE(zero_beyond(c, 1));
  }
}

// ---------------------------------------------------------------------------
// Coefficients pinned by an independent model of every integer step (and of
// the covariance solution in double precision, same summation order).

enum class Kind { kAutocorrelation8, kAutocorrelation16, kCovariance8, kCovariance16 };

struct PinnedCase {
  const char* name;
  Kind kind;
  size_t n;
  unsigned m;
  int32_t a1, a2;
  int noise_shift;
  uint32_t seed;
  AnalysisStatus status;
  std::vector<int16_t> expected;
};

const PinnedCase kPinnedCases[] = {
    {"resonance 8-bit, N=256, M=10",
     Kind::kAutocorrelation8,
     256,
     10,
     29491,
     14746,
     9,
     1,
     kAnalysisOk,
     {4096, -6913, 3125, 273, -160, 91, -132, 172, 18, -308, 172}},
    {"resonance 8-bit, N=2048, M=30",
     Kind::kAutocorrelation8,
     2048,
     30,
     25000,
     15000,
     7,
     2,
     kAnalysisOk,
     {4096, -4280, 2387, 1,  193, -128, 69, -119, 233, -177, 33, 207, -344, 217, 111, -158,
      136,  -149,  18,   99, -5,  -76,  8,  -102, 172, -98,  42, 71,  -79,  188, -120}},
    {"short 8-bit frame, N=20, M=30",
     Kind::kAutocorrelation8,
     20,
     30,
     20000,
     12000,
     8,
     3,
     kAnalysisOk,
     {4096,  -4928, 2282, 4,    -1489, 899,  786, 830,  -223, -1751, 1495,
      -1033, -1003, 1922, -181, -345,  -366, 239, -583, -161, -107,  1036,
      -808,  -4,    436,  -360, -335,  409,  -47, -57,  148}},
    {"resonance 16-bit, N=2048, M=10",
     Kind::kAutocorrelation16,
     2048,
     10,
     31000,
     15900,
     2,
     4,
     kAnalysisOk,
     {4096, -7535, 4094, -61, -319, 55, 78, 233, -147, -166, 174}},
    {"resonance 16-bit, N=300, M=16",
     Kind::kAutocorrelation16,
     300,
     16,
     15000,
     8000,
     1,
     5,
     kAnalysisOk,
     {4096, -3673, 2252, -171, -301, 490, 195, -674, 589, 55, -65, 295, -423, 235, -61, 23, 162}},
    {"clipped 16-bit, N=4096, M=30",
     Kind::kAutocorrelation16,
     4096,
     30,
     32000,
     16000,
     0,
     6,
     kAnalysisOk,
     {4096, -6236, 2960, -237, 144, 1,   -28,  32,  -114, -82, 215,  -128, 49,  28, -234, 357,
      -449, 320,   -11,  -137, -94, 265, -113, -41, 125,  -26, -134, 144,  -34, -2, 46}},
    {"short 16-bit frame, N=7, M=12",
     Kind::kAutocorrelation16,
     7,
     12,
     20000,
     9000,
     3,
     7,
     kAnalysisOk,
     {4096, -527, 1886, 630, 946, 627, 620, 483, 412, 324, 262, 164, 161}},
    {"resonance 8-bit, N=256, M=10",
     Kind::kCovariance8,
     256,
     10,
     29491,
     14746,
     9,
     1,
     kAnalysisOk,
     {4096, -6935, 3255, 122, -186, 72, 204, -76, -37, -239, 183}},
    {"8-bit frame shorter than the order",
     Kind::kCovariance8,
     5,
     12,
     20000,
     12000,
     8,
     3,
     kUnstable,
     {}},
    {"8-bit N=40, M=30",
     Kind::kCovariance8,
     40,
     30,
     29491,
     14746,
     6,
     9,
     kAnalysisOk,
     {4096, -2792, -83,   1117, 798,  -1181, 478,   390,  1320, -1352, 79,
      1394, -740,  -1545, 1142, 373,  138,   -2067, 1436, 741,  -873,  -542,
      1256, 408,   -528,  -760, 1917, 895,   -1556, 1016, -338}},
    {"resonance 16-bit, N=1024, M=20",
     Kind::kCovariance16,
     1024,
     20,
     31000,
     15900,
     2,
     4,
     kAnalysisOk,
     {4096, -7383, 3809, -52, -142, 61,   129, -95, 196, -276, 231,
      -260, 269,   -127, 74,  106,  -148, -40, -36, 187, -100}},
    {"clipped 16-bit, N=2048, M=30",
     Kind::kCovariance16,
     2048,
     30,
     32000,
     16000,
     0,
     6,
     kAnalysisOk,
     {4096, -6313, 3009, -102, -78, 108, -34, 62,  -282, 105,  201, -184, 69,   -77, 115, -56,
      -185, 334,   -214, 13,   -14, 63,  80,  -74, 122,  -150, -11, 181,  -164, 102, 3}},
    {"16-bit N=12, M=10",
     Kind::kCovariance16,
     12,
     10,
     31000,
     15900,
     2,
     8,
     kAnalysisOk,
     {4096, -7416, 2600, 2143, -3343, 2909, 1358, -1019, -2853, 960, 1621}},
};

AnalysisStatus run_pinned(const PinnedCase& t, CoefficientSet& c) {
  const bool narrow = t.kind == Kind::kAutocorrelation8 || t.kind == Kind::kCovariance8;
  const bool covariance = t.kind == Kind::kCovariance8 || t.kind == Kind::kCovariance16;
  const std::vector<int32_t> values =
      resonance(t.n + (covariance ? t.m : 0), t.a1, t.a2, t.noise_shift, t.seed,
                narrow ? -128 : -32768, narrow ? 127 : 32767);
  const std::vector<uint8_t> bytes = to_bytes(values);
  const std::vector<int16_t> words = to_words(values);
  std::vector<int16_t> scratch(t.n);
  switch (t.kind) {
    case Kind::kAutocorrelation8:
      return autocorrelation_analysis(bytes.data(), t.n, t.m, c);
    case Kind::kAutocorrelation16:
      return autocorrelation_analysis(words.data(), scratch.data(), t.n, t.m, c);
    case Kind::kCovariance8:
      return covariance_analysis(bytes.data(), t.n, t.m, c);
    case Kind::kCovariance16:
      return covariance_analysis(words.data(), t.n, t.m, c);
  }
  return kNoMatrix;
}

TEST(Analysis, PinnedFramesGiveTheIndependentlyComputedCoefficients) {
  for (const PinnedCase& t : kPinnedCases) {
    SCOPED_TRACE(t.name);
    CoefficientSet c;
    ASSERT_EQ(run_pinned(t, c), t.status);
    if (t.status != kAnalysisOk) continue;
    EXPECT_EQ(leading(c, t.m), t.expected);
    EXPECT_TRUE(zero_beyond(c, t.m));
  }
}

// Full-scale alternation, the most extreme 16-bit input.
TEST(Analysis, FullScaleAlternation) {
  std::vector<int16_t> words;
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 512; ++i) {
    words.push_back(i % 2 ? 32767 : -32768);
    bytes.push_back(i % 2 ? 255 : 0);
  }
  std::vector<int16_t> scratch(512);
  CoefficientSet c;
  ASSERT_EQ(autocorrelation_analysis(words.data(), scratch.data(), 512, 4, c), kAnalysisOk);
  EXPECT_EQ(leading(c, 4), (std::vector<int16_t>{4096, 4932, -5, 2, 843}));
  ASSERT_EQ(autocorrelation_analysis(bytes.data(), 512, 4, c), kAnalysisOk);
  EXPECT_EQ(leading(c, 4), (std::vector<int16_t>{4096, 3971, -237, -244, -124}));
}

// A frame of the largest frame size plus the extra sample of an incomplete
// last sample frame is analysed like any other; one more is refused.
TEST(Analysis, TakesTheLargestFramePlusOneSample) {
  std::vector<int16_t> words(4098), scratch(4098);
  std::vector<uint8_t> bytes(4098);
  for (size_t i = 0; i < words.size(); ++i) {
    words[i] = int16_t(20000 * std::sin(double(i) * 0.05));
    bytes[i] = uint8_t(128 + int(100 * std::sin(double(i) * 0.05)));
  }
  CoefficientSet c;
  EXPECT_EQ(autocorrelation_analysis(words.data(), scratch.data(), 4097, 2, c), kAnalysisOk);
  EXPECT_LT(c[1], -4096);  // a sine: the previous sample weighs about 2
  EXPECT_EQ(autocorrelation_analysis(bytes.data(), 4097, 2, c), kAnalysisOk);
  EXPECT_LT(c[1], -4096);
  EXPECT_EQ(autocorrelation_analysis(words.data(), scratch.data(), 4098, 2, c), kZeroSignal);
  EXPECT_EQ(autocorrelation_analysis(bytes.data(), 4098, 2, c), kZeroSignal);
}

// The fast lag sums against the plain loop: full-scale values of one sign
// (whose pairwise sums come closest to 2^31), alternating signs and random
// values, at every order and at lengths around the kernel's steps of 8.
TEST(Analysis, WindowedLagSumsMatchThePlainLoop) {
  std::mt19937 rng(31);
  for (int kind = 0; kind < 4; ++kind) {
    for (size_t n : {size_t(1), size_t(7), size_t(8), size_t(9), size_t(40), size_t(4096)}) {
      std::vector<int16_t> y(n);
      for (size_t t = 0; t < n; ++t) {
        const int16_t random = int16_t(int32_t(rng() % 65535) - 32767);
        y[t] = kind == 0   ? 32767
               : kind == 1 ? -32767
               : kind == 2 ? (t % 2 ? 32767 : -32767)
                           : random;
      }
      for (unsigned m = 0; m <= 30; ++m) {
        int64_t fast[31], plain[31];
        windowed_lag_sums(y.data(), n, m, fast);
        windowed_lag_sums_reference(y.data(), n, m, plain);
        ASSERT_TRUE(std::equal(fast, fast + m + 1, plain))
            << "kind " << kind << " n " << n << " m " << m;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Every order at once against one order at a time

// Frames of the kinds that stress the analyses: a resonance (coefficients of
// every size), white noise, silence, a constant (a singular matrix from order
// 2), a pure sine (singular from order 3), tiny values, full scale of one
// sign and alternating, noise bursts after silence; 8-bit values are clamped
// to the byte range. `history` values precede the frame.
enum class FrameKind {
  kResonance,
  kNoise,
  kSilence,
  kConstant,
  kSine,
  kTiny,
  kFullScale,
  kAlternating,
  kBurst
};
inline constexpr FrameKind kFrameKinds[] = {
    FrameKind::kResonance, FrameKind::kNoise,       FrameKind::kSilence,
    FrameKind::kConstant,  FrameKind::kSine,        FrameKind::kTiny,
    FrameKind::kFullScale, FrameKind::kAlternating, FrameKind::kBurst};

std::vector<int32_t> frame_values(FrameKind kind, size_t count, int32_t lo, int32_t hi,
                                  std::mt19937& rng) {
  std::vector<int32_t> v(count);
  std::uniform_int_distribution<int32_t> any(lo, hi);
  const std::vector<int32_t> res = resonance(count, 30000, 14000, 2, rng(), lo, hi);
  for (size_t t = 0; t < count; ++t) {
    switch (kind) {
      case FrameKind::kResonance:
        v[t] = res[t];
        break;
      case FrameKind::kNoise:
        v[t] = any(rng);
        break;
      case FrameKind::kSilence:
        v[t] = 0;
        break;
      case FrameKind::kConstant:
        v[t] = hi / 3;
        break;
      case FrameKind::kSine:
        v[t] = int32_t(std::lround(hi * 0.8 * std::sin(0.3 * double(t))));
        break;
      case FrameKind::kTiny:
        v[t] = int32_t(rng() % 3) - 1;
        break;
      case FrameKind::kFullScale:
        v[t] = lo;
        break;
      case FrameKind::kAlternating:
        v[t] = t % 2 ? hi : lo;
        break;
      case FrameKind::kBurst:
        v[t] = t < count / 2 ? 0 : any(rng);
        break;
    }
  }
  return v;
}

void expect_same_analyses(const OrderAnalyses& all, unsigned max_order,
                          const std::function<AnalysisStatus(unsigned, CoefficientSet&)>& single,
                          const std::string& what) {
  for (unsigned m = 1; m <= max_order; ++m) {
    CoefficientSet c;
    const AnalysisStatus status = single(m, c);
    ASSERT_EQ(all.status[m], status) << what << " order " << m;
    ASSERT_EQ(all.sets[m], c) << what << " order " << m;
  }
}

// For every kind of frame, both widths and lengths from one sample (shorter
// than most orders) to the largest frame plus one, each order's result of the
// all-orders analyses is the single-order analysis's, status and bits.
TEST(AllOrderAnalyses, GiveEachOrdersSingleAnalysisExactly) {
  std::mt19937 rng(2024);
  const size_t lengths[] = {1, 2, 5, 29, 30, 31, 64, 255, 1000, 2048, 4097};
  for (FrameKind kind : kFrameKinds) {
    for (size_t n : lengths) {
      for (unsigned max_order : {30u, 1u + unsigned(rng() % 30)}) {
        const std::string what = "kind " + std::to_string(int(kind)) + " n " + std::to_string(n) +
                                 " up to " + std::to_string(max_order);
        const std::vector<int32_t> wide = frame_values(kind, 30 + n, -32768, 32767, rng);
        const std::vector<int32_t> narrow = frame_values(kind, 30 + n, -128, 127, rng);
        const std::vector<int16_t> words = to_words(wide);
        const std::vector<uint8_t> bytes = to_bytes(narrow);
        const int16_t* w = words.data() + 30;
        const uint8_t* b = bytes.data() + 30;
        std::vector<int16_t> scratch(n);
        OrderAnalyses all;

        covariance_analyses(w - max_order, n, max_order, all);
        expect_same_analyses(
            all, max_order,
            [&](unsigned m, CoefficientSet& c) { return covariance_analysis(w - m, n, m, c); },
            "covariance 16 " + what);
        covariance_analyses(b - max_order, n, max_order, all);
        expect_same_analyses(
            all, max_order,
            [&](unsigned m, CoefficientSet& c) { return covariance_analysis(b - m, n, m, c); },
            "covariance 8 " + what);
        autocorrelation_analyses(w, scratch.data(), n, max_order, all);
        expect_same_analyses(
            all, max_order,
            [&](unsigned m, CoefficientSet& c) {
              return autocorrelation_analysis(w, scratch.data(), n, m, c);
            },
            "autocorrelation 16 " + what);
        autocorrelation_analyses(b, n, max_order, all);
        expect_same_analyses(
            all, max_order,
            [&](unsigned m, CoefficientSet& c) { return autocorrelation_analysis(b, n, m, c); },
            "autocorrelation 8 " + what);
      }
    }
  }
}

// The statuses the all-orders analyses must carry from one order to the
// next: a constant signal is predicted exactly by order 1, so the covariance
// matrix is singular from order 2 on; silence fails every order.
TEST(AllOrderAnalyses, FailuresCarryToEveryLargerOrder) {
  std::vector<int16_t> constant(30 + 100, 1000), scratch(100);
  OrderAnalyses all;
  covariance_analyses(constant.data(), 100, 30, all);
  EXPECT_EQ(all.status[1], kAnalysisOk);
  EXPECT_EQ(all.sets[1][1], -4096);
  for (unsigned m = 2; m <= 30; ++m) EXPECT_EQ(all.status[m], kUnstable) << "order " << m;

  const std::vector<int16_t> silence(100, 0);
  autocorrelation_analyses(silence.data(), scratch.data(), 100, 30, all);
  for (unsigned m = 1; m <= 30; ++m) EXPECT_EQ(all.status[m], kZeroSignal) << "order " << m;
}

// Every form of the sum of products against the plain loop: random values,
// full scale of one sign and alternating (two products of -32768 by -32768
// make 2^31, one past a 32-bit lane), at lengths around the forms' steps of
// 8 and 32 and around their limit of 2^18.
using ProductSumForms = test::KernelForms<ProductSumForm>;

TEST_P(ProductSumForms, MatchThePlainLoop) {
  std::mt19937 rng(37);
  for (size_t n : {0, 1, 7, 8, 9, 31, 32, 33, 4097, 1 << 18, (1 << 18) + 1}) {
    for (int kind = 0; kind < 4; ++kind) {
      std::vector<int16_t> a(n), b(n);
      for (size_t t = 0; t < n; ++t) {
        a[t] = kind == 0 ? int16_t(rng()) : kind == 3 && t % 2 ? int16_t(32767) : int16_t(-32768);
        b[t] = kind == 0 ? int16_t(rng()) : kind == 2 ? int16_t(32767) : int16_t(-32768);
      }
      EXPECT_EQ(sum_of_products(a.data(), b.data(), n, GetParam()),
                sum_of_products_reference(a.data(), b.data(), n))
          << "n " << n << " kind " << kind;
    }
  }
}

// The covariance terms of 16-bit frames are summed by the selected form: a
// constant frame of -32768 gives the exact predictor "the previous sample",
// c[1] = -4096, at every length around the forms' steps, whichever form runs.
TEST_P(ProductSumForms, CovarianceOfFullScaleNegativeFrames) {
  const FormSteering<ProductSumForm> steering(GetParam());
  for (size_t n : {1, 7, 8, 9, 17, 31, 32, 33, 4096}) {
    const std::vector<int16_t> samples(1 + n, -32768);
    CoefficientSet c;
    ASSERT_EQ(covariance_analysis(samples.data(), n, 1, c), kAnalysisOk) << "n " << n;
    EXPECT_EQ(c[1], -4096) << "n " << n;
  }
}

TARNEL_EVERY_FORM(ProductSumForms, ProductSumForm);

// ---------------------------------------------------------------------------
// Order search

struct SearchResult {
  unsigned order;
  std::vector<unsigned> tried;
};

SearchResult search(const std::vector<uint32_t>& lengths, unsigned frame_size) {
  SearchResult result;
  result.order = search_order(
      [&](unsigned m) {
        result.tried.push_back(m);
        return m < lengths.size() ? lengths[m] : 60000u;
      },
      frame_size);
  return result;
}

std::vector<unsigned> orders_up_to(unsigned last) {
  std::vector<unsigned> orders;
  for (unsigned m = 0; m <= last; ++m) orders.push_back(m);
  return orders;
}

TEST(OrderSearch, OneBitPerSampleRecordStopsAtOnce) {
  const SearchResult r = search({264, 100, 90}, 2048);
  EXPECT_EQ(r.order, 0u);
  EXPECT_EQ(r.tried, orders_up_to(0));
  // (256 + 7) / 8 + 8 = 40 at frame size 256, reached at order 2 (and still the best).
  const SearchResult s = search({300, 50, 40, 30}, 256);
  EXPECT_EQ(s.order, 2u);
  EXPECT_EQ(s.tried, orders_up_to(2));
}

TEST(OrderSearch, EightStepsOfTwoBytesStop) {
  const SearchResult r = search({120, 110, 90, 100, 102, 104, 106, 108, 110, 112, 114, 116}, 2048);
  EXPECT_EQ(r.order, 2u);
  EXPECT_EQ(r.tried, orders_up_to(11));
  // A step of another size restarts the count.
  const SearchResult s = search({120, 110, 90, 100, 102, 104, 106, 108, 110, 112, 115, 117, 119,
                                 121, 123, 125, 127, 129, 131},
                                2048);
  EXPECT_EQ(s.tried, orders_up_to(18));
}

TEST(OrderSearch, TiesKeepTheLowerOrderAndOrderThirtyIsTheLast) {
  std::vector<uint32_t> falling;
  for (unsigned m = 0; m <= 30; ++m) falling.push_back(2000 - 10 * m);
  const SearchResult r = search(falling, 2048);
  EXPECT_EQ(r.order, 30u);
  EXPECT_EQ(r.tried, orders_up_to(30));

  std::vector<uint32_t> flat(31, 500);
  flat[7] = 400;
  flat[9] = 400;
  EXPECT_EQ(search(flat, 2048).order, 7u);
}

}  // namespace
}  // namespace tarnel
