#pragma once
// Analyses of the best-compression encoder. They work on the lagged-product
// sums of a stretch of one track (the stretch and the 30 samples before it),
// which add up over adjacent stretches, so a frame's sums are the sums of its
// halves. Every coefficient set they give is range-safe: each c[k] lies
// within int16 (|a_k| < 8 before quantisation), so nothing wraps when the set
// is stored. Floating point is the encoder's business only: the decoder sees
// the quantised coefficients, and the prediction filter gives the residuals
// its synthesis reverses whatever they are.

#include <array>
#include <cstddef>
#include <cstdint>

#include "codec/analysis.hpp"
#include "codec/format.hpp"

namespace tarnel {

inline constexpr unsigned kLagCount = kMaxOrder + 1;  // lags 0 to 30

// phi[i][j] = sum of x[t - i] * x[t - j] over the stretch, 0 <= i <= j <=
// order (the upper triangle only: phi is symmetric), with x the signed
// sample values (8-bit: byte - 128). Integer samples make every term and
// every sum exact in a double (at most 2^30 * 4097 < 2^53).
struct LagSums {
  unsigned order = 0;
  std::array<std::array<double, kLagCount>, kLagCount> phi{};
};

// The sums of the n samples at `frame`, which has `order` (1 to 30) samples
// of history before it. `values` is the same stretch as doubles, with the
// same history before it (see sample_values).
void lag_sums(const double* values, size_t n, unsigned order, LagSums& sums);

// Signed sample values as doubles: 8-bit bytes minus 128, 16-bit as they are.
void sample_values(const uint8_t* samples, size_t count, double* values);
void sample_values(const int16_t* samples, size_t count, double* values);

// total = a + b (the sums of two adjacent stretches); a and b have one order.
void add_lag_sums(const LagSums& a, const LagSums& b, LagSums& total);

// The prediction-error energy of the quantised set c[1..m] over the
// stretch: e' phi e with e = (1, c[1] / 4096, ..., c[m] / 4096). Rounding of
// the filter is left out; it is what an estimate needs.
double quantised_error(const LagSums& sums, const int16_t* c, unsigned m);

// Least squares with a ridge term: the normal equations of order `order`
// (phi(1..M, 1..M) + ridge I) a = -phi(0, 1..M), factored once (L D L'), so
// that every order up to it has its error energy and its solution.
struct RidgeFactor {
  unsigned order = 0;
  double ridge = 0;
  // u[k][j] = L(j, k) for j > k: the unit lower triangle, stored by columns.
  // (Left uninitialised: factor_ridge writes what solve reads.)
  std::array<std::array<double, kLagCount>, kLagCount> u;
  std::array<double, kLagCount> d{};  // pivots
  std::array<double, kLagCount> z{};  // L z = -phi(0, .)
  // error[m]: the fit's error energy at order m (error[0] = phi(0, 0)),
  // never below zero.
  std::array<double, kLagCount> error{};
};

// The ridge used for a stretch: `relative` times the mean of the diagonal,
// and at least 1 (a sample unit), so silence and tiny frames stay solvable.
double ridge_for(const LagSums& sums, unsigned order, double relative);

void factor_ridge(const LagSums& sums, unsigned order, double ridge, RidgeFactor& factor);

// The range-safe coefficient set of order m (1 to factor.order) of a ridge
// fit: the solution when every coefficient fits int16 after quantisation;
// otherwise the fit with a growing ridge, and as a last step the set
// bandwidth-expanded until it fits. Entries beyond m are zero. True when
// the solution fitted as it was.
bool ridge_coefficients(const LagSums& sums, const RidgeFactor& factor, unsigned m,
                        CoefficientSet& c);

// The highest order below m whose solution in `factor` fits int16 as it is
// (0 when none does).
unsigned fitting_lower_order(const RidgeFactor& factor, unsigned m);

// Autocorrelation analysis on the sums: r[l] is the mean of diagonal l of
// phi (an autocorrelation of the stretch), shaped by a Gaussian lag window,
// and solved by the Levinson recursion up to `order` or the first reflection
// coefficient of magnitude 1 or more. error[m] is its error estimate at
// order m; `reached` the highest order solved.
struct AutocorrelationFit {
  unsigned reached = 0;
  std::array<double, kLagCount> error{};
  std::array<std::array<double, kLagCount>, kLagCount> a;  // a[m][1..m], m <= reached
};

void autocorrelation_fit(const LagSums& sums, unsigned order, AutocorrelationFit& fit);

// The range-safe quantised set of order m (1 to fit.reached): bandwidth
// expansion until every coefficient fits int16.
void autocorrelation_coefficients(const AutocorrelationFit& fit, unsigned m, CoefficientSet& c);

// Quantises a[1..m] (a[0] = 1 implied) to c, scaling a[k] by g^k with g
// stepping down from 1 until every c[k] fits int16. c[0] = 4096.
void quantise_in_range(const double* a, unsigned m, CoefficientSet& c);

}  // namespace tarnel
