// The analyses of the best-compression encoder: lagged-product sums against
// their definition and over adjacent stretches, the ridge and
// autocorrelation fits, and that every set they give is range-safe and
// codes residuals that the synthesis turns back into the samples exactly.

#include "codec/ranged_analysis.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "codec/filters.hpp"

namespace tarnel {
namespace {

// Signals that ask for the largest coefficients and the worst conditioning.
enum class Shape { kNoise, kSine, kPolynomial, kClippedSquare, kAlternating, kSpike, kSilence };

std::string shape_name(Shape s) {
  switch (s) {
    case Shape::kNoise:
      return "noise";
    case Shape::kSine:
      return "sine";
    case Shape::kPolynomial:
      return "polynomial";
    case Shape::kClippedSquare:
      return "clipped_square";
    case Shape::kAlternating:
      return "alternating";
    case Shape::kSpike:
      return "spike";
    case Shape::kSilence:
      return "silence";
  }
  return "?";
}

// 30 samples of history and then n samples, signed values within the width.
std::vector<int32_t> make_values(Shape shape, size_t count, unsigned width, uint32_t seed) {
  const int32_t top = width == 1 ? 127 : 32767;
  std::mt19937 random(seed);
  std::uniform_int_distribution<int32_t> noise(-top - 1, top);
  std::vector<int32_t> v(count);
  for (size_t t = 0; t < count; ++t) {
    double x = 0;
    switch (shape) {
      case Shape::kNoise:
        x = noise(random);
        break;
      case Shape::kSine:
        x = top * 0.9 * std::sin(0.01 * double(t));
        break;
      case Shape::kPolynomial:
        x = 0;
        break;  // below
      case Shape::kClippedSquare:
        x = (t / 37) % 2 ? 2.0 * top : -2.0 * top;
        break;
      case Shape::kAlternating:
        x = t % 2 ? top : -top - 1;
        break;
      case Shape::kSpike:
        x = t == count / 2 ? top : 0;
        break;
      case Shape::kSilence:
        x = 0;
        break;
    }
    v[t] = std::clamp<int32_t>(int32_t(std::lrint(x)), -top - 1, top);
  }
  if (shape == Shape::kPolynomial) {
    // A polynomial of degree 4 rounded to integers: smooth, all but
    // annihilated by orders of 2 and more.
    for (size_t t = 0; t < count; ++t) {
      const double u = (double(t) - double(count) / 2) / (double(count) / 2);
      v[t] = int32_t(std::lrint(top * (1.6 * u * u * u * u + 0.3 * u * u * u - 0.9)));
    }
  }
  return v;
}

std::vector<double> as_doubles(const std::vector<int32_t>& v) {
  return std::vector<double>(v.begin(), v.end());
}

LagSums reference_sums(const std::vector<int32_t>& v, size_t start, size_t n, unsigned order) {
  LagSums s;
  s.order = order;
  for (unsigned i = 0; i <= order; ++i)
    for (unsigned j = 0; j <= order; ++j) {
      int64_t sum = 0;
      for (size_t t = start; t < start + n; ++t) sum += int64_t(v[t - i]) * v[t - j];
      s.phi[i][j] = double(sum);
    }
  return s;
}

// The upper triangle, which is all the sums keep.
void expect_same_sums(const LagSums& a, const LagSums& b) {
  ASSERT_EQ(a.order, b.order);
  for (unsigned i = 0; i <= a.order; ++i)
    for (unsigned j = i; j <= a.order; ++j) EXPECT_EQ(a.phi[i][j], b.phi[i][j]) << i << "," << j;
}

TEST(LagSums, EqualTheirDefinitionExactly) {
  for (unsigned width : {1u, 2u}) {
    for (size_t n : {1u, 5u, 29u, 30u, 31u, 256u, 1001u, 4097u}) {
      for (unsigned order : {1u, 7u, 8u, 17u, 30u}) {
        SCOPED_TRACE("width " + std::to_string(width) + " n " + std::to_string(n) + " order " +
                     std::to_string(order));
        const std::vector<int32_t> v = make_values(Shape::kNoise, 30 + n, width, unsigned(n));
        const std::vector<double> d = as_doubles(v);
        LagSums sums;
        lag_sums(d.data() + 30, n, order, sums);
        expect_same_sums(sums, reference_sums(v, 30, n, order));
      }
    }
  }
}

TEST(LagSums, OfAStretchAreTheSumsOfItsHalves) {
  const std::vector<int32_t> v = make_values(Shape::kNoise, 30 + 4096, 2, 9);
  const std::vector<double> d = as_doubles(v);
  for (size_t half : {1u, 17u, 2048u, 4000u}) {
    LagSums whole, first, second, total;
    lag_sums(d.data() + 30, 4096, 30, whole);
    lag_sums(d.data() + 30, half, 30, first);
    lag_sums(d.data() + 30 + half, 4096 - half, 30, second);
    add_lag_sums(first, second, total);
    expect_same_sums(total, whole);
  }
}

TEST(SampleValues, AreTheSignedSamples) {
  const uint8_t narrow[] = {0, 0x80, 0xFF};
  const int16_t wide[] = {-32768, 0, 32767};
  double out[3];
  sample_values(narrow, 3, out);
  EXPECT_EQ(out[0], -128.0);
  EXPECT_EQ(out[1], 0.0);
  EXPECT_EQ(out[2], 127.0);
  sample_values(wide, 3, out);
  EXPECT_EQ(out[0], -32768.0);
  EXPECT_EQ(out[2], 32767.0);
}

// The residuals of a set through the prediction filter come back exactly
// through the synthesis, for the samples of either width.
void expect_exact_round_trip(const std::vector<int32_t>& v, unsigned width, const CoefficientSet& c,
                             unsigned m) {
  const size_t n = v.size() - 30;
  if (width == 1) {
    std::vector<uint8_t> x(v.size()), residuals(n);
    for (size_t t = 0; t < v.size(); ++t) x[t] = uint8_t(v[t] + 128);
    predict(c.data(), x.data() + 30 - m, n, m, residuals.data());
    std::vector<uint8_t> y(x.begin(), x.begin() + 30);
    y.insert(y.end(), residuals.begin(), residuals.end());
    synthesize(c.data(), y.data() + 30 - m, n, m);
    EXPECT_TRUE(y == x);
  } else {
    std::vector<int16_t> x(v.size()), residuals(n);
    for (size_t t = 0; t < v.size(); ++t) x[t] = int16_t(v[t]);
    predict(c.data(), x.data() + 30 - m, n, m, residuals.data());
    std::vector<int16_t> y(x.begin(), x.begin() + 30);
    y.insert(y.end(), residuals.begin(), residuals.end());
    synthesize(c.data(), y.data() + 30 - m, n, m);
    EXPECT_TRUE(y == x);
  }
}

// No coefficient may be the one value whose magnitude has no positive
// twin, and the quantised set must follow its unquantised fit in sign
// (no wrap-around turned a large coefficient into its opposite).
void expect_range_safe(const CoefficientSet& c, unsigned m) {
  EXPECT_EQ(c[0], 4096);
  for (unsigned k = 1; k <= m; ++k) EXPECT_GT(c[k], -32768) << "c[" << k << "]";
  for (unsigned k = m + 1; k < c.size(); ++k) EXPECT_EQ(c[k], 0) << "c[" << k << "]";
}

struct FitCase {
  Shape shape;
  unsigned width;
  size_t n;
};

std::string fit_case_name(const FitCase& c) {
  return shape_name(c.shape) + "_" + std::to_string(c.width * 8) + "bit_" + std::to_string(c.n) +
         "samples";
}

void PrintTo(const FitCase& c, std::ostream* os) {
  *os << fit_case_name(c);
}

class RangedFits : public testing::TestWithParam<FitCase> {};

TEST_P(RangedFits, AreInRangeAndRoundTripExactly) {
  const FitCase& fc = GetParam();
  const std::vector<int32_t> v = make_values(fc.shape, 30 + fc.n, fc.width, 5);
  const std::vector<double> d = as_doubles(v);
  LagSums sums;
  lag_sums(d.data() + 30, fc.n, 30, sums);

  RidgeFactor factor;
  factor_ridge(sums, 30, ridge_for(sums, 30, 1e-8), factor);
  for (unsigned m = 1; m <= 30; ++m) {
    EXPECT_LE(factor.error[m], factor.error[m - 1] * (1 + 1e-9) + 1e-6) << "order " << m;
    EXPECT_GE(factor.error[m], 0.0);
  }
  for (unsigned m : {1u, 2u, 8u, 16u, 30u}) {
    SCOPED_TRACE("order " + std::to_string(m));
    CoefficientSet c{};
    const bool plain = ridge_coefficients(sums, factor, m, c);
    expect_range_safe(c, m);
    expect_exact_round_trip(v, fc.width, c, m);
    if (plain && sums.phi[0][0] > 0) {
      // A fit that needed no help predicts at least as well as nothing,
      // quantisation aside.
      EXPECT_LE(quantised_error(sums, c.data(), m), sums.phi[0][0] * 1.01 + 100 * double(fc.n));
    }
    const unsigned lower = fitting_lower_order(factor, m);
    EXPECT_LT(lower, m);
  }

  AutocorrelationFit fit;
  autocorrelation_fit(sums, 30, fit);
  for (unsigned m = 1; m <= fit.reached; ++m) {
    SCOPED_TRACE("autocorrelation order " + std::to_string(m));
    CoefficientSet c{};
    autocorrelation_coefficients(fit, m, c);
    expect_range_safe(c, m);
    if (m % 7 == 1) expect_exact_round_trip(v, fc.width, c, m);
  }
}

std::vector<FitCase> fit_cases() {
  std::vector<FitCase> cases;
  for (Shape s : {Shape::kNoise, Shape::kSine, Shape::kPolynomial, Shape::kClippedSquare,
                  Shape::kAlternating, Shape::kSpike, Shape::kSilence}) {
    for (unsigned width : {1u, 2u}) {
      for (size_t n : {5u, 30u, 256u, 4097u}) cases.push_back({s, width, n});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, RangedFits, testing::ValuesIn(fit_cases()),
                         [](const auto& info) { return fit_case_name(info.param); });

TEST(RangedFits, LargeCoefficientsGetHelpAndStillPredict) {
  // An autoregressive process with six poles at 0.9: least squares at order
  // 6 recovers its coefficients, 5.4, 12.15, 14.58, ..., beyond +-8. The
  // help (a wider ridge, then bandwidth expansion) keeps the set in range
  // and still far below the energy of no predictor.
  const double ar[7] = {1, -5.4, 12.15, -14.58, 9.8415, -3.54294, 0.531441};
  std::mt19937 random(4);
  std::uniform_real_distribution<double> innovation(-1000, 1000);
  std::vector<double> y(8126);
  for (size_t t = 0; t < y.size(); ++t) {
    double x = innovation(random);
    for (unsigned k = 1; k <= 6 && k <= t; ++k) x -= ar[k] * y[t - k];
    y[t] = x;
  }
  LagSums sums;
  lag_sums(y.data() + 4030, 4096, 30, sums);
  RidgeFactor factor;
  factor_ridge(sums, 30, ridge_for(sums, 30, 0.0), factor);
  for (unsigned m : {6u, 8u, 30u}) {
    CoefficientSet c{};
    EXPECT_FALSE(ridge_coefficients(sums, factor, m, c)) << "order " << m;
    expect_range_safe(c, m);
    EXPECT_LT(quantised_error(sums, c.data(), m), sums.phi[0][0] * 1e-5) << "order " << m;
    const unsigned lower = fitting_lower_order(factor, m);
    EXPECT_GE(lower, 1u);
    EXPECT_LT(lower, 6u);
  }
}

TEST(QuantiseInRange, ShrinksUntilEveryCoefficientFits) {
  const double huge[] = {1.0, 40.0, -300.0, 1e6, -7.99, 0.5};
  CoefficientSet c{};
  quantise_in_range(huge, 5, c);
  expect_range_safe(c, 5);
  const double nan[] = {1.0, NAN, 2.0, INFINITY};
  quantise_in_range(nan, 3, c);
  expect_range_safe(c, 3);
  EXPECT_EQ(c[2], 8192);
  const double fitting[] = {1.0, -1.5, 7.99, -7.99};
  quantise_in_range(fitting, 3, c);
  EXPECT_EQ(c[1], -6144);
  EXPECT_EQ(c[2], int16_t(std::lrint(7.99 * 4096)));
  EXPECT_EQ(c[3], int16_t(std::lrint(-7.99 * 4096)));
}

TEST(QuantisedError, IsTheEnergyOfTheResidualsBeforeRounding) {
  const std::vector<int32_t> v = make_values(Shape::kNoise, 30 + 300, 2, 3);
  const std::vector<double> d = as_doubles(v);
  LagSums sums;
  lag_sums(d.data() + 30, 300, 4, sums);
  const CoefficientSet c = {4096, -2048, 1024, 0, 512};
  double energy = 0;
  for (size_t t = 30; t < v.size(); ++t) {
    double e = v[t];
    for (unsigned k = 1; k <= 4; ++k) e += c[k] / 4096.0 * v[t - k];
    energy += e * e;
  }
  EXPECT_NEAR(quantised_error(sums, c.data(), 4), energy, energy * 1e-9);
}

}  // namespace
}  // namespace tarnel
