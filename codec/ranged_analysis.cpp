#include "codec/ranged_analysis.hpp"

#include <algorithm>
#include <cmath>

#include "codec/fixed_point.hpp"

namespace tarnel {

namespace {

inline constexpr double kCoefficientScale = kCoefficientOne;
// The largest |a_k| whose quantised value fits int16 (32767 / 4096).
inline constexpr double kLargestCoefficient = 32767.0 / kCoefficientScale;
// Ridge retries before bandwidth expansion takes over, and their growth.
inline constexpr unsigned kRidgeRetries = 2;
inline constexpr double kRidgeGrowth = 30.0;
// Bandwidth expansion step of quantise_in_range.
inline constexpr double kExpansionStep = 0.97;
// Gaussian lag window of the autocorrelation fit: w(l) = exp(-(kLagWidth l)^2 / 2).
inline constexpr double kLagWidth = 0.01;
// The autocorrelation fit's white-noise floor, relative to r[0].
inline constexpr double kNoiseFloor = 1e-9;

// Sum of x[k] y[k] for k = from to to - 1, in four independent partial sums
// (the recursions below are otherwise bound by the latency of one long chain).
inline double dot(const double* x, const double* y, unsigned from, unsigned to) {
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  unsigned k = from;
  for (; k + 4 <= to; k += 4) {
    s0 += x[k] * y[k];
    s1 += x[k + 1] * y[k + 1];
    s2 += x[k + 2] * y[k + 2];
    s3 += x[k + 3] * y[k + 3];
  }
  for (; k < to; ++k) s0 += x[k] * y[k];
  return (s0 + s1) + (s2 + s3);
}

// The Gaussian lag window, w[l] = exp(-(kLagWidth l)^2 / 2).
const std::array<double, kLagCount>& lag_window() {
  static const std::array<double, kLagCount> window = [] {
    std::array<double, kLagCount> w{};
    for (unsigned l = 0; l < kLagCount; ++l)
      w[l] = std::exp(-0.5 * (kLagWidth * l) * (kLagWidth * l));
    return w;
  }();
  return window;
}

// Lags summed together by lag_sums.
inline constexpr unsigned kLagBlock = 8;

bool fits(const double* a, unsigned m) {
  for (unsigned k = 1; k <= m; ++k)
    if (!(std::fabs(a[k]) <= kLargestCoefficient)) return false;
  return true;
}

// Back substitution of a factor at order m: L' a = D^-1 z.
void solve(const RidgeFactor& f, unsigned m, double* a) {
  a[0] = 1.0;
  for (unsigned i = m; i >= 1; --i) a[i] = f.z[i] / f.d[i] - dot(f.u[i].data(), a, i + 1, m + 1);
}

}  // namespace

void sample_values(const uint8_t* samples, size_t count, double* values) {
  for (size_t k = 0; k < count; ++k) values[k] = double(signed_value(samples[k]));
}
void sample_values(const int16_t* samples, size_t count, double* values) {
  for (size_t k = 0; k < count; ++k) values[k] = double(samples[k]);
}

void lag_sums(const double* values, size_t n, unsigned order, LagSums& sums) {
  sums.order = order;
  auto& phi = sums.phi;
  // Row 0 eight lags at a time: each sample is loaded once for eight
  // independent sums. Every partial sum is an exact integer, so the order
  // of the additions does not change the result.
  unsigned j0 = 0;
  for (; j0 + kLagBlock <= order + 1; j0 += kLagBlock) {
    double s[kLagBlock] = {};
    for (size_t t = 0; t < n; ++t) {
      const double xt = values[t];
      const double* y = values + t - j0;
      for (unsigned b = 0; b < kLagBlock; ++b) s[b] += xt * y[-ptrdiff_t(b)];
    }
    for (unsigned b = 0; b < kLagBlock; ++b) phi[0][j0 + b] = s[b];
  }
  for (; j0 <= order; ++j0) {
    double s = 0;
    for (size_t t = 0; t < n; ++t) s += values[t] * values[t - j0];
    phi[0][j0] = s;
  }
  // Each further row from the one above: the stretch shifted by one sample
  // gains the product at its start and loses the one at its end.
  const double* x = values;
  const ptrdiff_t end = ptrdiff_t(n);
  for (unsigned i = 1; i <= order; ++i) {
    for (unsigned j = i; j <= order; ++j) {
      const double v = phi[i - 1][j - 1] + x[-ptrdiff_t(i)] * x[-ptrdiff_t(j)] -
                       x[end - ptrdiff_t(i)] * x[end - ptrdiff_t(j)];
      phi[i][j] = v;
    }
  }
}

void add_lag_sums(const LagSums& a, const LagSums& b, LagSums& total) {
  total.order = a.order;
  for (unsigned i = 0; i <= a.order; ++i)
    for (unsigned j = i; j <= a.order; ++j) total.phi[i][j] = a.phi[i][j] + b.phi[i][j];
}

double quantised_error(const LagSums& sums, const int16_t* c, unsigned m) {
  double e[kLagCount];
  e[0] = 1.0;
  for (unsigned k = 1; k <= m; ++k) e[k] = c[k] / kCoefficientScale;
  // e' phi e from the upper triangle: each product off the diagonal twice.
  double total = 0;
  for (unsigned i = 0; i <= m; ++i) {
    const double off = dot(sums.phi[i].data(), e, i + 1, m + 1);
    total += e[i] * (sums.phi[i][i] * e[i] + 2 * off);
  }
  return std::max(total, 0.0);
}

double ridge_for(const LagSums& sums, unsigned order, double relative) {
  double diagonal = 0;
  for (unsigned i = 1; i <= order; ++i) diagonal += sums.phi[i][i];
  return std::max(1.0, relative * diagonal / std::max(order, 1u));
}

void factor_ridge(const LagSums& sums, unsigned order, double ridge, RidgeFactor& f) {
  const auto& phi = sums.phi;
  f.order = order;
  f.ridge = ridge;
  f.error[0] = phi[0][0];
  // Right-looking: step k takes pivot k and updates the rows below it, so
  // the inner loops run along rows, free of long dependency chains. The
  // upper triangle of f.u holds the matrix still to be factored; row k
  // becomes row k of L' once step k is done.
  auto& u = f.u;
  double b[kLagCount];
  for (unsigned i = 1; i <= order; ++i) {
    for (unsigned j = i; j <= order; ++j) u[i][j] = phi[i][j];
    u[i][i] += ridge;
    b[i] = -phi[0][i];
  }
  double scaled[kLagCount];
  for (unsigned k = 1; k <= order; ++k) {
    // The ridge keeps the matrix positive definite; rounding may still eat
    // a pivot of a nearly dependent column, which then gets a floor.
    const double pivot = std::max(u[k][k], ridge * 1e-6);
    const double inverse = 1.0 / pivot;
    f.d[k] = pivot;
    for (unsigned j = k + 1; j <= order; ++j) scaled[j] = u[k][j] * inverse;
    for (unsigned i = k + 1; i <= order; ++i) {
      const double factor = u[k][i];
      double* row = u[i].data();
      for (unsigned j = i; j <= order; ++j) row[j] -= factor * scaled[j];
    }
    const double zk = b[k];
    for (unsigned j = k + 1; j <= order; ++j) b[j] -= scaled[j] * zk;
    u[k][k] = 1.0;
    for (unsigned j = k + 1; j <= order; ++j) u[k][j] = scaled[j];
    f.z[k] = zk;
    f.error[k] = std::max(f.error[k - 1] - zk * zk * inverse, 0.0);
  }
}

unsigned fitting_lower_order(const RidgeFactor& factor, unsigned m) {
  double a[kLagCount];
  while (--m > 0) {
    solve(factor, m, a);
    if (fits(a, m)) return m;
  }
  return 0;
}

bool ridge_coefficients(const LagSums& sums, const RidgeFactor& factor, unsigned m,
                        CoefficientSet& c) {
  double a[kLagCount];
  solve(factor, m, a);
  const bool plain = fits(a, m);
  if (!plain) {
    RidgeFactor wider;
    double ridge = factor.ridge;
    for (unsigned attempt = 0; attempt < kRidgeRetries; ++attempt) {
      ridge *= kRidgeGrowth;
      factor_ridge(sums, m, ridge, wider);
      solve(wider, m, a);
      if (fits(a, m)) break;
    }
  }
  quantise_in_range(a, m, c);
  return plain;
}

void quantise_in_range(const double* a, unsigned m, CoefficientSet& c) {
  c.fill(0);
  c[0] = int16_t(kCoefficientScale);
  double scaled[kLagCount];
  for (unsigned k = 1; k <= m; ++k) scaled[k] = std::isfinite(a[k]) ? a[k] : 0.0;
  while (!fits(scaled, m)) {
    double g = 1.0;
    for (unsigned k = 1; k <= m; ++k) {
      g *= kExpansionStep;
      scaled[k] *= g;
    }
  }
  for (unsigned k = 1; k <= m; ++k) c[k] = int16_t(std::lrint(scaled[k] * kCoefficientScale));
}

void autocorrelation_fit(const LagSums& sums, unsigned order, AutocorrelationFit& fit) {
  const auto& phi = sums.phi;
  double r[kLagCount];
  for (unsigned l = 0; l <= order; ++l) {
    double s = 0;
    for (unsigned i = 0; i + l <= order; ++i) s += phi[i][i + l];
    r[l] = s / double(order + 1 - l) * lag_window()[l];
  }
  r[0] *= 1.0 + kNoiseFloor;
  fit.reached = 0;
  fit.error[0] = phi[0][0];
  if (!(r[0] > 0)) return;
  double a[kLagCount] = {1.0};
  double energy = r[0];
  // The fit's energies are of the lag-windowed mean autocorrelation; scaled
  // to the stretch's own energy, they estimate its error at each order.
  const double scale = phi[0][0] / r[0];
  for (unsigned m = 1; m <= order; ++m) {
    double reversed[kLagCount];
    for (unsigned j = 1; j < m; ++j) reversed[j] = r[m - j];
    const double acc = r[m] + dot(a, reversed, 1, m);
    const double k = -acc / energy;
    if (!(std::fabs(k) < 1.0)) return;
    double next[kLagCount];
    for (unsigned j = 1; j < m; ++j) next[j] = a[j] + k * a[m - j];
    for (unsigned j = 1; j < m; ++j) a[j] = next[j];
    a[m] = k;
    energy *= 1.0 - k * k;
    fit.reached = m;
    fit.error[m] = energy * scale;
    for (unsigned j = 1; j <= m; ++j) fit.a[m][j] = a[j];
  }
}

void autocorrelation_coefficients(const AutocorrelationFit& fit, unsigned m, CoefficientSet& c) {
  quantise_in_range(fit.a[m].data(), m, c);
}

}  // namespace tarnel
