#include "codec/filters.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "support/kernel_forms.hpp"

namespace tarnel {
namespace {

// Plain reference: the exact sum in 64 bits, reduced to a 32-bit two's-complement
// value, then P = floor((A + 2048) / 4096) by division rather than by shifts.
// values[0..m-1] hold the signed values of x[n-m..n-1].
int64_t reference_prediction(const int16_t* c, const int64_t* values, unsigned m) {
  int64_t sum = 0;
  for (unsigned k = 1; k <= m; ++k) sum += int64_t{c[k]} * values[m - k];
  int64_t a = sum & 0xFFFFFFFF;
  if (a >= (int64_t{1} << 31)) a -= int64_t{1} << 32;
  const int64_t shifted = a + 2048;
  return shifted >= 0 ? shifted / 4096 : -((-shifted + 4095) / 4096);
}

// Residuals of the n frame samples; `samples` starts m samples before the frame.
template <class Sample>
std::vector<Sample> reference_predict(const int16_t* c, const Sample* samples, size_t n,
                                      unsigned m) {
  constexpr int64_t offset = sizeof(Sample) == 1 ? 128 : 0;
  constexpr int64_t modulus = sizeof(Sample) == 1 ? 256 : 65536;
  std::vector<Sample> residuals(n);
  std::vector<int64_t> values(m);
  for (size_t i = 0; i < n; ++i) {
    for (unsigned k = 0; k < m; ++k) values[k] = int64_t{samples[i + k]} - offset;
    const int64_t p = reference_prediction(c, values.data(), m);
    int64_t e = ((int64_t{samples[i + m]} + p) % modulus + modulus) % modulus;
    if (sizeof(Sample) == 2 && e >= 32768) e -= 65536;
    residuals[i] = static_cast<Sample>(e);
  }
  return residuals;
}

TEST(Filters, EightBitOrderOneFollowsThePreviousSample) {
  const int16_t c[2] = {4096, -4096};
  std::array<uint8_t, 3> samples = {128, 130, 131};
  std::array<uint8_t, 2> residuals{};
  predict(c, samples.data(), 2, 1, residuals.data());
  EXPECT_EQ(residuals, (std::array<uint8_t, 2>{130, 129}));

  std::array<uint8_t, 3> track = {128, residuals[0], residuals[1]};
  synthesize(c, track.data(), 2, 1);
  EXPECT_EQ(track, samples);
}

struct WrapCase {
  const char* name;
  int16_t coefficient;  // order 1
  int32_t history;      // signed value of the sample before the frame
  int32_t sample;       // signed value of the frame's one sample
  int32_t residual;     // signed value (8-bit: residual byte - 128)
};

// 8-bit: history byte 138 (value 10) times 4096 gives A = 40960, P = 10.
// 16-bit: history 1 times the coefficient gives A = the coefficient.
constexpr WrapCase kEightBitCases[] = {
    {"byte 250 plus 10 wraps to 4", 4096, 10, 250 - 128, 4 - 128},
    {"byte 0 minus 1 wraps to 255", -4096, 1, 0 - 128, 255 - 128},
    {"half rounds up", 2048, 1, 0, 1},
};
constexpr WrapCase kSixteenBitCases[] = {
    {"32767 plus 1 wraps to -32768", 4096, 1, 32767, -32768},
    {"-32768 minus 1 wraps to 32767", -4096, 1, -32768, 32767},
    {"A = 2048 gives 1", 2048, 1, 100, 101},
    {"A = -2048 gives 0", -2048, 1, 100, 100},
    {"A = -2049 gives -1", -2049, 1, 100, 99},
    {"A = 2047 gives 0", 2047, 1, 100, 100},
    {"A = 6143 gives 1", 6143, 1, 100, 101},
    {"A = 6144 gives 2", 6144, 1, 100, 102},
};

TEST(Filters, EightBitWrapAndRounding) {
  for (const WrapCase& t : kEightBitCases) {
    SCOPED_TRACE(t.name);
    const int16_t c[2] = {4096, t.coefficient};
    uint8_t track[2] = {uint8_t(t.history + 128), uint8_t(t.sample + 128)};
    uint8_t residual = 0;
    predict(c, track, 1, 1, &residual);
    EXPECT_EQ(residual, t.residual + 128);
    track[1] = residual;
    synthesize(c, track, 1, 1);
    EXPECT_EQ(track[1], t.sample + 128);
  }
}

TEST(Filters, SixteenBitWrapAndRounding) {
  for (const WrapCase& t : kSixteenBitCases) {
    SCOPED_TRACE(t.name);
    const int16_t c[2] = {4096, t.coefficient};
    int16_t track[2] = {int16_t(t.history), int16_t(t.sample)};
    int16_t residual = 0;
    predict(c, track, 1, 1, &residual);
    EXPECT_EQ(residual, t.residual);
    track[1] = residual;
    synthesize(c, track, 1, 1);
    EXPECT_EQ(track[1], t.sample);
  }
}

TEST(Filters, ZeroCoefficientsPassSamplesThrough) {
  std::mt19937 rng(7);
  for (unsigned m : {1u, 10u, 30u}) {
    const std::vector<int16_t> c(m + 1, 0);
    std::vector<uint8_t> bytes(m + 300);
    std::vector<int16_t> words(m + 300);
    for (auto& b : bytes) b = uint8_t(rng());
    for (auto& w : words) w = int16_t(rng());
    std::vector<uint8_t> byte_residuals(300);
    std::vector<int16_t> word_residuals(300);
    predict(c.data(), bytes.data(), 300, m, byte_residuals.data());
    predict(c.data(), words.data(), 300, m, word_residuals.data());
    EXPECT_TRUE(std::equal(byte_residuals.begin(), byte_residuals.end(), bytes.begin() + m));
    EXPECT_TRUE(std::equal(word_residuals.begin(), word_residuals.end(), words.begin() + m));
    std::vector<uint8_t> byte_copy = bytes;
    std::vector<int16_t> word_copy = words;
    synthesize(c.data(), byte_copy.data(), 300, m);
    synthesize(c.data(), word_copy.data(), 300, m);
    EXPECT_EQ(byte_copy, bytes);
    EXPECT_EQ(word_copy, words);
  }
}

// Silence before the frame contributes nothing: byte 128 / value 0.
TEST(Filters, SilentHistoryContributesNothing) {
  const int16_t c[4] = {4096, 30000, -30000, 12345};
  const uint8_t bytes[4] = {128, 128, 128, 77};
  const int16_t words[4] = {0, 0, 0, -1234};
  uint8_t byte_residual = 0;
  int16_t word_residual = 0;
  predict(c, bytes, 1, 3, &byte_residual);
  predict(c, words, 1, 3, &word_residual);
  EXPECT_EQ(byte_residual, 77);
  EXPECT_EQ(word_residual, -1234);
}

enum class Signal { kUniform, kExtremes, kSmooth };

template <class Sample>
Sample draw_sample(std::mt19937& rng, Signal signal, double& phase) {
  constexpr int32_t lo = sizeof(Sample) == 1 ? 0 : -32768;
  constexpr int32_t hi = sizeof(Sample) == 1 ? 255 : 32767;
  switch (signal) {
    case Signal::kUniform:
      return static_cast<Sample>(std::uniform_int_distribution<int32_t>(lo, hi)(rng));
    case Signal::kExtremes:
      return static_cast<Sample>(rng() & 1 ? lo : hi);
    case Signal::kSmooth: {
      phase += 0.05;
      const double mid = (lo + hi + 1) / 2.0;
      const double v = mid + (hi - mid) * 0.9 * std::sin(phase) + (int(rng() % 9) - 4);
      return static_cast<Sample>(std::clamp(int32_t(v), lo, hi));
    }
  }
  return 0;
}

int16_t draw_coefficient(std::mt19937& rng, Signal signal) {
  if (signal == Signal::kExtremes) return rng() & 1 ? -32768 : 32767;
  return static_cast<int16_t>(rng());
}

// Random frames at every order, lengths around the filter's internal block,
// full-range and extreme coefficients (which wrap the accumulator): the
// prediction filter matches the reference and the synthesis restores the frame.
template <class Sample>
void check_random_round_trips() {
  std::mt19937 rng(sizeof(Sample) * 1000 + 3);
  const size_t lengths[] = {1, 2, 29, 63, 64, 65, 200, 2048, 4096};
  for (Signal signal : {Signal::kUniform, Signal::kExtremes, Signal::kSmooth}) {
    for (unsigned m = 1; m <= 30; ++m) {
      for (size_t n : lengths) {
        if (n >= 2048 && m % 7 != 0) continue;
        SCOPED_TRACE(testing::Message()
                     << "signal " << int(signal) << " order " << m << " n " << n);
        std::vector<int16_t> c(m + 1);
        c[0] = 4096;
        for (unsigned k = 1; k <= m; ++k) c[k] = draw_coefficient(rng, signal);
        double phase = 0;
        std::vector<Sample> samples(m + n);
        for (auto& s : samples) s = draw_sample<Sample>(rng, signal, phase);

        std::vector<Sample> residuals(n);
        predict(c.data(), samples.data(), n, m, residuals.data());
        ASSERT_EQ(residuals, reference_predict(c.data(), samples.data(), n, m));

        std::vector<Sample> track(samples.begin(), samples.begin() + m);
        track.insert(track.end(), residuals.begin(), residuals.end());
        synthesize(c.data(), track.data(), n, m);
        ASSERT_EQ(track, samples);
      }
    }
  }
}

// The per-order 16-bit kernels against the plain loop, on arbitrary residuals
// (so that the restored samples wrap freely) at every order and at lengths
// around the kernels' start-up.
TEST(Filters, SixteenBitSynthesisMatchesThePlainLoop) {
  std::mt19937 rng(41);
  for (Signal signal : {Signal::kUniform, Signal::kExtremes, Signal::kSmooth}) {
    for (unsigned m = 1; m <= 30; ++m) {
      for (size_t n : {size_t(1), size_t(2), size_t(5), size_t(9), size_t(40), size_t(2049)}) {
        std::vector<int16_t> c(m + 1);
        for (auto& k : c) k = draw_coefficient(rng, signal);
        double phase = 0;
        std::vector<int16_t> fast(m + n);
        for (auto& s : fast) s = draw_sample<int16_t>(rng, signal, phase);
        std::vector<int16_t> plain = fast;
        synthesize(c.data(), fast.data(), n, m);
        synthesize_reference(c.data(), plain.data(), n, m);
        ASSERT_EQ(fast, plain) << "signal " << int(signal) << " order " << m << " n " << n;
      }
    }
  }
}

// Every form of the 16-bit prediction against the plain blocks, at every
// order and at lengths around the forms' blocks of 8, 16 and 32 residuals,
// with coefficients and samples up to full scale (the accumulator wraps).
// The frame has exactly m samples of history and nothing after it, so a
// form that reads outside them fails under the address sanitizer.
using PredictionForms = test::KernelForms<PredictionForm>;

TEST_P(PredictionForms, MatchThePlainBlocks) {
  std::mt19937 rng(43);
  for (Signal signal : {Signal::kUniform, Signal::kExtremes, Signal::kSmooth}) {
    for (unsigned m = 1; m <= 30; ++m) {
      for (size_t n : {1, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 63, 2048, 2049, 2056, 4097}) {
        std::vector<int16_t> c(m + 1);
        for (auto& k : c) k = draw_coefficient(rng, signal);
        double phase = 0;
        std::vector<int16_t> samples(m + n);
        for (auto& s : samples) s = draw_sample<int16_t>(rng, signal, phase);
        std::vector<int16_t> fast(n), plain(n);
        predict(c.data(), samples.data(), n, m, fast.data(), GetParam());
        predict_reference(c.data(), samples.data(), n, m, plain.data());
        ASSERT_EQ(fast, plain) << "signal " << int(signal) << " order " << m << " n " << n;
      }
    }
  }
}

// The order search predicts 8-bit frames through their signed values
// (byte - 128): the 8-bit residual byte is the low byte of that residual
// plus 128.
TEST_P(PredictionForms, PredictEightBitFramesThroughTheirSignedValues) {
  std::mt19937 rng(7);
  for (Signal signal : {Signal::kUniform, Signal::kExtremes, Signal::kSmooth}) {
    for (unsigned m = 1; m <= 30; ++m) {
      for (size_t n : {1, 15, 16, 33, 100, 4097}) {
        std::vector<int16_t> c(m + 1);
        for (auto& k : c) k = draw_coefficient(rng, signal);
        double phase = 0;
        std::vector<uint8_t> bytes(m + n);
        for (auto& b : bytes) b = draw_sample<uint8_t>(rng, signal, phase);
        std::vector<int16_t> values(m + n);
        for (size_t t = 0; t < values.size(); ++t) values[t] = int16_t(bytes[t] - 128);
        std::vector<int16_t> wide(n);
        predict(c.data(), values.data(), n, m, wide.data(), GetParam());
        std::vector<uint8_t> expected(n), got(n);
        predict(c.data(), bytes.data(), n, m, expected.data());
        for (size_t t = 0; t < n; ++t) got[t] = uint8_t(wide[t] + 128);
        ASSERT_EQ(got, expected) << "signal " << int(signal) << " order " << m << " n " << n;
      }
    }
  }
}

TARNEL_EVERY_FORM(PredictionForms, PredictionForm);

TEST(Filters, EightBitRandomFramesMatchReferenceAndRoundTrip) {
  check_random_round_trips<uint8_t>();
}

TEST(Filters, SixteenBitRandomFramesMatchReferenceAndRoundTrip) {
  check_random_round_trips<int16_t>();
}

}  // namespace
}  // namespace tarnel
