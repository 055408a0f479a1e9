#include "codec/analysis.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "codec/cpu_features.hpp"

#if TARNEL_X86_FORMS
#include <immintrin.h>
#endif

#include "codec/fixed_point.hpp"
#include "codec/frame_record.hpp"
#include "codec/kernel_forms.hpp"

namespace tarnel {
namespace {

// The largest frame: the largest frame size plus the extra sample an
// incomplete last sample frame may add.
inline constexpr size_t kMaxAnalysisSamples = kMaxFrameSize + 1;

// ---------------------------------------------------------------------------
// Covariance analysis

#if TARNEL_X86_FORMS
// The vector forms take n up to 2^18: their 32-bit lanes stay exact.
inline constexpr size_t kMaxVectorProducts = size_t{1} << 18;

// Sum of a[t] b[t] over t < n with AVX-512: pairwise multiply-adds of 32
// values give sums of two products in (-2^31, 2^31]; less one, each fits a
// signed 32-bit lane exactly and is split into its low 16 bits (unsigned)
// and the rest (signed), which the lanes sum without overflow; the ones
// taken off are added back at the end. The last step loads zeros past the
// end.
TARNEL_AVX512_FORM int64_t sum_of_products_avx512(const int16_t* a, const int16_t* b, size_t n) {
  const __m512i one = _mm512_set1_epi32(1);
  const __m512i low_mask = _mm512_set1_epi32(0xFFFF);
  __m512i low = _mm512_setzero_si512();
  __m512i high = _mm512_setzero_si512();
  int64_t lanes_summed = 0;
  for (size_t t = 0; t < n; t += 32) {
    const __mmask32 within = n - t >= 32 ? ~__mmask32{0} : (__mmask32{1} << (n - t)) - 1;
    const __m512i x = _mm512_maskz_loadu_epi16(within, a + t);
    const __m512i y = _mm512_maskz_loadu_epi16(within, b + t);
    const __m512i pairs = _mm512_sub_epi32(_mm512_madd_epi16(x, y), one);
    low = _mm512_add_epi32(low, _mm512_and_si512(pairs, low_mask));
    // (The zero-masking shift keeps GCC from warning about the plain one's
    // undefined pass-through operand.)
    high = _mm512_add_epi32(high, _mm512_maskz_srai_epi32(0xFFFF, pairs, 16));
    lanes_summed += 16;
  }
  uint32_t lows[16];
  int32_t highs[16];
  _mm512_storeu_si512(lows, low);
  _mm512_storeu_si512(highs, high);
  int64_t sum = lanes_summed;
  for (unsigned j = 0; j < 16; ++j) sum += int64_t{highs[j]} * 65536 + lows[j];
  return sum;
}

// The same with SSE2 over whole blocks of 8, the rest plainly. A pair sum
// lies in (-2^31, 2^31]: only (-32768)^2 twice reaches 2^31, which the lane
// holds as -2^31, so such lanes get their high part back up by 2^16.
int64_t sum_of_products_sse2(const int16_t* a, const int16_t* b, size_t n) {
  const __m128i low_mask = _mm_set1_epi32(0xFFFF);
  const __m128i wrapped = _mm_set1_epi32(INT32_MIN);
  const __m128i unwrap = _mm_set1_epi32(0x10000);
  __m128i low = _mm_setzero_si128();
  __m128i high = _mm_setzero_si128();
  size_t t = 0;
  for (; t + 8 <= n; t += 8) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + t));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + t));
    const __m128i pairs = _mm_madd_epi16(x, y);
    low = _mm_add_epi32(low, _mm_and_si128(pairs, low_mask));
    high = _mm_add_epi32(high, _mm_srai_epi32(pairs, 16));
    high = _mm_add_epi32(high, _mm_and_si128(_mm_cmpeq_epi32(pairs, wrapped), unwrap));
  }
  alignas(16) uint32_t lows[4];
  alignas(16) int32_t highs[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lows), low);
  _mm_store_si128(reinterpret_cast<__m128i*>(highs), high);
  int64_t sum = 0;
  for (unsigned j = 0; j < 4; ++j) sum += int64_t{highs[j]} * 65536 + lows[j];
  return sum + sum_of_products_reference(a + t, b + t, n - t);
}
#endif

// Covariance terms phi(i, j), 0 <= i <= j <= m, in the upper triangle of
// `matrix`. The products are integers and their sums stay far below 2^53, so
// forming them exactly in 64-bit integers gives precisely what summing in
// double would, without depending on the order of the additions.
//
// Row 0, phi(0, j) = sum x[t] x[t-j] over the frame: a plain loop for bytes,
// a vectorised exact one for 16-bit samples.
void first_covariance_row(const uint8_t* frame, size_t n, unsigned m, int64_t* row) {
  for (unsigned j = 0; j <= m; ++j) {
    const uint8_t* lagged = frame - j;
    int64_t sum = 0;
    for (size_t t = 0; t < n; ++t) sum += signed_value(frame[t]) * signed_value(lagged[t]);
    row[j] = sum;
  }
}

void first_covariance_row(const int16_t* frame, size_t n, unsigned m, int64_t* row) {
  for (unsigned j = 0; j <= m; ++j) row[j] = sum_of_products(frame, frame - j, n);
}

template <class Sample>
void compute_covariance(const Sample* samples, size_t n, unsigned m,
                        double (&matrix)[kMaxOrder + 1][kMaxOrder + 1]) {
  int64_t row[kMaxOrder + 1];
  first_covariance_row(samples + m, n, m, row);
  for (unsigned j = 0; j <= m; ++j) matrix[0][j] = static_cast<double>(row[j]);
  // phi(i, j) = phi(i-1, j-1) + p[M-i] p[M-j] - p[N+M-i] p[N+M-j], with
  // p[t] = signed_value(samples[t]); computed in place from the end of the row.
  for (unsigned i = 1; i <= m; ++i) {
    for (unsigned j = m; j >= i; --j) {
      const int64_t enter = int64_t{signed_value(samples[m - i])} * signed_value(samples[m - j]);
      const int64_t leave =
          int64_t{signed_value(samples[n + m - i])} * signed_value(samples[n + m - j]);
      row[j] = row[j - 1] + enter - leave;
      matrix[i][j] = static_cast<double>(row[j]);
    }
  }
}

// a * 4096 (kCoefficientOne) rounded to the nearest integer, halves to even, low 16 bits kept.
// A value beyond the 64-bit range (or not a number, after a tiny pivot) has no
// meaningful low bits and gives 0.
int16_t quantize_coefficient(double a) {
  const double rounded = std::nearbyint(a * kCoefficientOne);
  if (!(std::fabs(rounded) < 9223372036854775808.0)) return 0;
  return static_cast<int16_t>(static_cast<int64_t>(rounded));
}

// Square-root-free Cholesky (L D L^T) of phi(1..m, 1..m) with the forward
// substitution in the same sweep, then the back substitution. In `matrix`,
// V(j, i) (j <= i) overwrites phi(j, i) in the upper triangle; V(i, i) is the
// pivot D(i); L(i, j) (j < i) fills the lower triangle; row 0 keeps phi(0, i).
// WATCHOUT: the coefficients are pinned by tests to the last bit of this
// summation order; keep each sum accumulated from the lowest index up, in
// plain double (no fused multiply-add).
AnalysisStatus solve_normal_equations(double (&matrix)[kMaxOrder + 1][kMaxOrder + 1], unsigned m,
                                      double (&a)[kMaxOrder + 1]) {
  double y[kMaxOrder + 1];
  for (unsigned i = 1; i <= m; ++i) {
    for (unsigned j = 1; j <= i; ++j) {
      double sum = 0.0;
      for (unsigned k = 1; k < j; ++k) sum += matrix[k][i] * matrix[j][k];
      const double v = matrix[j][i] - sum;
      matrix[j][i] = v;
      if (j < i) matrix[i][j] = v / matrix[j][j];
    }
    if (matrix[i][i] == 0.0) return kUnstable;
    double sum = 0.0;
    for (unsigned j = 1; j < i; ++j) sum += y[j] * matrix[j][i];
    y[i] = (-matrix[0][i] - sum) / matrix[i][i];
  }
  for (unsigned i = m; i >= 1; --i) {
    double sum = 0.0;
    for (unsigned j = i + 1; j <= m; ++j) sum += matrix[j][i] * a[j];
    a[i] = y[i] - sum;
  }
  a[0] = 1.0;
  return kAnalysisOk;
}

template <class Sample>
AnalysisStatus run_covariance_analysis(const Sample* samples, size_t n, unsigned m,
                                       CoefficientSet& c) {
  c.fill(0);
  if (m < 1 || m > kMaxOrder || n == 0) return kZeroSignal;
  // The working matrix is fixed storage, so it is always obtained (status 3 never arises).
  double matrix[kMaxOrder + 1][kMaxOrder + 1];
  compute_covariance(samples, n, m, matrix);
  if (matrix[0][0] == 0.0) return kZeroSignal;
  double a[kMaxOrder + 1];
  const AnalysisStatus status = solve_normal_equations(matrix, m, a);
  if (status != kAnalysisOk) return status;
  for (unsigned k = 0; k <= m; ++k) c[k] = quantize_coefficient(a[k]);
  return kAnalysisOk;
}

// The same sweep for every order at once: rows 1 to max_order of the
// factorisation and the forward substitution, with exactly the operations of
// solve_normal_equations (row i reads only rows before it, so the rows an
// order-m solve computes are these rows). Returns the first row with a zero
// pivot (every order from it on is unstable), or max_order + 1.
//
// Two entries of a row are worked at once: the sum of entry j + 1 takes the
// terms of entry j's sum and one more, V(j, i) L(j + 1, j), which comes last
// (the sums run from the lowest index up) and is added once entry j is done.
// Each sum is formed exactly as one at a time; only the two chains of
// additions interleave.
void factor_entry(double (&matrix)[kMaxOrder + 1][kMaxOrder + 1], unsigned i, unsigned j,
                  double sum) {
  const double v = matrix[j][i] - sum;
  matrix[j][i] = v;
  if (j < i) matrix[i][j] = v / matrix[j][j];
}

unsigned factor_normal_equations(double (&matrix)[kMaxOrder + 1][kMaxOrder + 1], unsigned max_order,
                                 double (&y)[kMaxOrder + 1]) {
  for (unsigned i = 1; i <= max_order; ++i) {
    unsigned j = 1;
    for (; j + 1 <= i; j += 2) {
      double sum = 0.0;
      double next = 0.0;
      for (unsigned k = 1; k < j; ++k) {
        sum += matrix[k][i] * matrix[j][k];
        next += matrix[k][i] * matrix[j + 1][k];
      }
      factor_entry(matrix, i, j, sum);
      next += matrix[j][i] * matrix[j + 1][j];
      factor_entry(matrix, i, j + 1, next);
    }
    if (j <= i) {
      double sum = 0.0;
      for (unsigned k = 1; k < j; ++k) sum += matrix[k][i] * matrix[j][k];
      factor_entry(matrix, i, j, sum);
    }
    if (matrix[i][i] == 0.0) return i;
    double sum = 0.0;
    for (unsigned j = 1; j < i; ++j) sum += y[j] * matrix[j][i];
    y[i] = (-matrix[0][i] - sum) / matrix[i][i];
  }
  return max_order + 1;
}

// The back substitution of solve_normal_equations for order m over the
// factored matrix.
void back_substitute(const double (&matrix)[kMaxOrder + 1][kMaxOrder + 1],
                     const double (&y)[kMaxOrder + 1], unsigned m, double (&a)[kMaxOrder + 1]) {
  for (unsigned i = m; i >= 1; --i) {
    double sum = 0.0;
    for (unsigned j = i + 1; j <= m; ++j) sum += matrix[j][i] * a[j];
    a[i] = y[i] - sum;
  }
  a[0] = 1.0;
}

// The back substitutions of kLockstep consecutive orders from `first` at
// once: each order's sums take the same terms in the same sequence as
// back_substitute; only the independent chains of different orders
// interleave, which keeps the adder busy instead of waiting on one chain.
inline constexpr unsigned kLockstep = 4;

void back_substitute_orders(const double (&matrix)[kMaxOrder + 1][kMaxOrder + 1],
                            const double (&y)[kMaxOrder + 1], unsigned first,
                            double (&a)[kLockstep][kMaxOrder + 1]) {
  const unsigned top = first + kLockstep - 1;
  for (unsigned i = top; i >= 1; --i) {
    double sum[kLockstep] = {};
    for (unsigned j = i + 1; j <= top; ++j) {
      for (unsigned o = 0; o < kLockstep; ++o) {
        if (j <= first + o) sum[o] += matrix[j][i] * a[o][j];
      }
    }
    for (unsigned o = 0; o < kLockstep; ++o) {
      if (i <= first + o) a[o][i] = y[i] - sum[o];
    }
  }
  for (unsigned o = 0; o < kLockstep; ++o) a[o][0] = 1.0;
}

void reset_analyses(OrderAnalyses& out) {
  for (CoefficientSet& c : out.sets) c.fill(0);
  out.status.fill(kZeroSignal);
}

void set_covariance_order(const double (&a)[kMaxOrder + 1], unsigned m, OrderAnalyses& out) {
  for (unsigned k = 0; k <= m; ++k) out.sets[m][k] = quantize_coefficient(a[k]);
  out.status[m] = kAnalysisOk;
}

template <class Sample>
void run_covariance_analyses(const Sample* samples, size_t n, unsigned max_order,
                             OrderAnalyses& out) {
  reset_analyses(out);
  if (max_order < 1 || max_order > kMaxOrder || n == 0) return;
  double matrix[kMaxOrder + 1][kMaxOrder + 1];
  // The terms are exact integers, so those of the largest order are every
  // smaller order's terms too.
  compute_covariance(samples, n, max_order, matrix);
  if (matrix[0][0] == 0.0) return;
  double y[kMaxOrder + 1];
  const unsigned unstable_from = factor_normal_equations(matrix, max_order, y);
  const unsigned stable = std::min(max_order, unstable_from - 1);
  unsigned m = 1;
  for (; m + kLockstep - 1 <= stable; m += kLockstep) {
    double a[kLockstep][kMaxOrder + 1];
    back_substitute_orders(matrix, y, m, a);
    for (unsigned o = 0; o < kLockstep; ++o) set_covariance_order(a[o], m + o, out);
  }
  for (; m <= stable; ++m) {
    double a[kMaxOrder + 1];
    back_substitute(matrix, y, m, a);
    set_covariance_order(a, m, out);
  }
  for (; m <= max_order; ++m) out.status[m] = kUnstable;
}

// ---------------------------------------------------------------------------
// Autocorrelation analysis

// 8-bit form: 16-bit values with 14 fractional bits, products rounded by
// rho(p) = floor((p + 2^13) / 2^14), sums wrapping to 16 bits.
struct Narrow {
  using Value = int16_t;
  using Product = int32_t;
  static constexpr int kFraction = 14;
  static constexpr Value kOne = kCoefficientOne;  // a[0]: 12 fractional bits
  static constexpr bool kUnitReflectionUnstable = true;
};

// 16-bit form: 32-bit values with 30 fractional bits, 64-bit products, sums
// wrapping to 32 bits.
struct Wide {
  using Value = int32_t;
  using Product = int64_t;
  static constexpr int kFraction = 30;
  static constexpr Value kOne = Value{1} << 28;  // a[0]: 28 fractional bits
  static constexpr bool kUnitReflectionUnstable = false;
};

template <class Form>
inline typename Form::Value rounded_step(typename Form::Value x, typename Form::Value k,
                                         typename Form::Value v) {
  using Product = typename Form::Product;
  const Product p = Product{k} * v;
  const Product rho = (p + (Product{1} << (Form::kFraction - 1))) >> Form::kFraction;
  // Both operands are in range of the next wider type; the narrowing wraps.
  return static_cast<typename Form::Value>(Product{x} + rho);
}

// Schur recursion on the symmetric array r[-m..m] (r points at r[0]) and the
// step-up of the direct-form coefficients a[0..m] (a[0] preset).
// `after_step(step)` runs after each completed step (a[0..step] then holds
// the coefficients of order step). A failure at step s returns its status
// before step s changes anything.
template <class Form, class AfterStep>
AnalysisStatus run_schur(typename Form::Value* r, unsigned m, typename Form::Value* a,
                         AfterStep&& after_step) {
  using Value = typename Form::Value;
  using Product = typename Form::Product;
  for (unsigned step = 1; step <= m; ++step) {
    if (r[0] == 0) return kZeroSignal;
    const Product energy = r[0] < 0 ? -Product{r[0]} : Product{r[0]};
    const Product numerator = r[step] < 0 ? -Product{r[step]} : Product{r[step]};
    if (Form::kUnitReflectionUnstable ? energy <= numerator : energy < numerator) {
      return kUnstable;
    }
    // |k| <= 2^kFraction, so it fits Value.
    const auto k = static_cast<Value>(-(Product{r[step]} * (Product{1} << Form::kFraction) / r[0]));
    for (int i = int(step - 1) / 2 + 1; i <= int(m); ++i) {
      const int j = int(step) - i;
      if (i == j) {
        r[i] = rounded_step<Form>(r[i], k, r[i]);
      } else {
        const Value ri = r[i];
        const Value rj = r[j];
        r[i] = rounded_step<Form>(ri, k, rj);
        r[j] = rounded_step<Form>(rj, k, ri);
      }
    }
    a[step] = static_cast<Value>(k >> 2);
    for (unsigned i = 1; i <= step / 2; ++i) {
      const unsigned j = step - i;
      if (i == j) {
        a[i] = rounded_step<Form>(a[i], k, a[i]);
      } else {
        const Value ai = a[i];
        const Value aj = a[j];
        a[i] = rounded_step<Form>(ai, k, aj);
        a[j] = rounded_step<Form>(aj, k, ai);
      }
    }
    after_step(step);
  }
  return kAnalysisOk;
}

template <class Form>
AnalysisStatus run_schur(typename Form::Value* r, unsigned m, typename Form::Value* a) {
  return run_schur<Form>(r, m, a, [](unsigned) {});
}

// R[l] = sum s[n] s[n+l], exact; lags at or beyond n are 0. The inner loops
// are plain reductions the compiler vectorises; the 8-bit form first centres
// the bytes into 16-bit values so that they become 16 x 16-bit dot products.
void autocorrelate_bytes(const uint8_t* frame, size_t n, unsigned m, int32_t* lags) {
  int16_t s[kMaxAnalysisSamples];
  for (size_t t = 0; t < n; ++t) s[t] = static_cast<int16_t>(signed_value(frame[t]));
  for (unsigned l = 0; l <= m; ++l) {
    int32_t sum = 0;
    for (size_t t = l; t < n; ++t) sum += int32_t{s[t - l]} * s[t];
    lags[l] = sum;
  }
}

// Lag l of the lag sums: sum y[u] y[u + l] over u + l < n.
int64_t lag_sum(const int16_t* y, size_t n, unsigned l) {
  return l < n ? sum_of_products(y, y + l, n - l) : 0;
}

// Writes y[t] = floor((s[t] * w + 2^14) / 2^15) with w the window entry at the
// centre of slice t of n equal slices: phase = step / 2 + t * step,
// step = floor(2^28 / n), entry = phase >> 16 (always below 4096).
void apply_window(const int16_t* frame, size_t n, int16_t* y) {
  const std::array<int16_t, 4096>& window = analysis_window();
  const uint32_t step = (uint32_t{1} << 28) / static_cast<uint32_t>(n);
  uint32_t phase = step / 2;
  for (size_t t = 0; t < n; ++t, phase += step) {
    const int32_t w = window[phase >> 16];
    y[t] = static_cast<int16_t>((int32_t{frame[t]} * w + 16384) >> 15);
  }
}

// Normalise so that r[0] is close to 2^14: shift R[0] to 2^30 <= R[0] 2^shift < 2^31
// (shift >= 4 for frames of up to 4097 samples) and divide by its top 16 bits.
// Fills the symmetric array r[-m..m] (r points at r[0]); needs lags[0] > 0.
void normalise_narrow_lags(const int32_t* lags, unsigned m, int16_t* r) {
  const int shift = std::countl_zero(static_cast<uint32_t>(lags[0])) - 1;
  const int64_t top = (int64_t{lags[0]} << shift) >> 16;
  for (unsigned l = 0; l <= m; ++l) {
    r[l] = static_cast<int16_t>(int64_t{lags[l]} * (int64_t{1} << (shift - 2)) / top);
    r[-int(l)] = r[l];
  }
}

// Normalise so that r[0] is close to 2^30: shift R[0] to 2^62 <= R[0] 2^shift < 2^63
// and divide by its top 32 bits.
void normalise_wide_lags(const int64_t* lags, unsigned m, int32_t* r) {
  const int shift = std::countl_zero(static_cast<uint64_t>(lags[0])) - 1;
  const int64_t top = static_cast<int64_t>((static_cast<uint64_t>(lags[0]) << shift) >> 32);
  for (unsigned l = 0; l <= m; ++l) {
    r[l] = static_cast<int32_t>(lags[l] * (int64_t{1} << (shift - 2)) / top);
    r[-int(l)] = r[l];
  }
}

// The high 16 bits of a 16-bit form coefficient: 28 fractional bits down to 12.
int16_t wide_coefficient(int32_t a) {
  return static_cast<int16_t>(a >> 16);
}

// A Schur failure at step s leaves the orders below s as they are and fails
// every order from s on with its status.
void mark_failed_orders(AnalysisStatus status, unsigned max_order, OrderAnalyses& out) {
  if (status == kAnalysisOk) return;
  for (unsigned m = 1; m <= max_order; ++m) {
    if (out.status[m] != kAnalysisOk) out.status[m] = status;
  }
}

}  // namespace

int64_t sum_of_products(const int16_t* a, const int16_t* b, size_t n, ProductSumForm form) {
#if TARNEL_X86_FORMS
  if (n <= kMaxVectorProducts) {
    if (form == ProductSumForm::kAvx512) return sum_of_products_avx512(a, b, n);
    if (form == ProductSumForm::kSse2) return sum_of_products_sse2(a, b, n);
  }
#else
  (void)form;
#endif
  return sum_of_products_reference(a, b, n);
}

int64_t sum_of_products(const int16_t* a, const int16_t* b, size_t n) {
  return sum_of_products(a, b, n, selected_form<ProductSumForm>());
}

int64_t sum_of_products_reference(const int16_t* a, const int16_t* b, size_t n) {
  int64_t sum = 0;
  for (size_t t = 0; t < n; ++t) sum += int32_t{a[t]} * b[t];
  return sum;
}

void windowed_lag_sums(const int16_t* y, size_t n, unsigned m, int64_t* lags) {
  for (unsigned l = 0; l <= m; ++l) lags[l] = lag_sum(y, n, l);
}

void windowed_lag_sums_reference(const int16_t* y, size_t n, unsigned m, int64_t* lags) {
  for (unsigned l = 0; l <= m; ++l) {
    int64_t sum = 0;
    for (size_t t = l; t < n; ++t) sum += int64_t{y[t - l]} * y[t];
    lags[l] = sum;
  }
}

AnalysisStatus covariance_analysis(const uint8_t* samples, size_t n, unsigned m,
                                   CoefficientSet& c) {
  return run_covariance_analysis(samples, n, m, c);
}

AnalysisStatus covariance_analysis(const int16_t* samples, size_t n, unsigned m,
                                   CoefficientSet& c) {
  return run_covariance_analysis(samples, n, m, c);
}

AnalysisStatus autocorrelation_analysis(const uint8_t* frame, size_t n, unsigned m,
                                        CoefficientSet& c) {
  c.fill(0);
  if (m < 1 || m > kMaxOrder || n == 0 || n > kMaxAnalysisSamples) return kZeroSignal;
  int32_t lags[kMaxOrder + 1];
  autocorrelate_bytes(frame, n, m, lags);
  if (lags[0] == 0) return kZeroSignal;
  int16_t storage[2 * kMaxOrder + 1];
  int16_t* r = storage + kMaxOrder;
  normalise_narrow_lags(lags, m, r);
  int16_t a[kMaxOrder + 1] = {Narrow::kOne};
  const AnalysisStatus status = run_schur<Narrow>(r, m, a);
  if (status != kAnalysisOk) return status;
  for (unsigned k = 0; k <= m; ++k) c[k] = a[k];
  return kAnalysisOk;
}

AnalysisStatus autocorrelation_analysis(const int16_t* frame, int16_t* scratch, size_t n,
                                        unsigned m, CoefficientSet& c) {
  c.fill(0);
  if (m < 1 || m > kMaxOrder || n == 0 || n > kMaxAnalysisSamples) return kZeroSignal;
  apply_window(frame, n, scratch);
  int64_t lags[kMaxOrder + 1];
  windowed_lag_sums(scratch, n, m, lags);
  if (lags[0] == 0) return kZeroSignal;
  int32_t storage[2 * kMaxOrder + 1];
  int32_t* r = storage + kMaxOrder;
  normalise_wide_lags(lags, m, r);
  int32_t a[kMaxOrder + 1] = {Wide::kOne};
  const AnalysisStatus status = run_schur<Wide>(r, m, a);
  if (status != kAnalysisOk) return status;
  for (unsigned k = 0; k <= m; ++k) c[k] = wide_coefficient(a[k]);
  return kAnalysisOk;
}

void covariance_analyses(const uint8_t* samples, size_t n, unsigned max_order, OrderAnalyses& out) {
  run_covariance_analyses(samples, n, max_order, out);
}

void covariance_analyses(const int16_t* samples, size_t n, unsigned max_order, OrderAnalyses& out) {
  run_covariance_analyses(samples, n, max_order, out);
}

void autocorrelation_analyses(const uint8_t* frame, size_t n, unsigned max_order,
                              OrderAnalyses& out) {
  reset_analyses(out);
  if (max_order < 1 || max_order > kMaxOrder || n == 0 || n > kMaxAnalysisSamples) return;
  int32_t lags[kMaxOrder + 1];
  autocorrelate_bytes(frame, n, max_order, lags);
  if (lags[0] == 0) return;
  int16_t storage[2 * kMaxOrder + 1];
  int16_t* r = storage + kMaxOrder;
  normalise_narrow_lags(lags, max_order, r);
  int16_t a[kMaxOrder + 1] = {Narrow::kOne};
  const AnalysisStatus status = run_schur<Narrow>(r, max_order, a, [&](unsigned step) {
    for (unsigned k = 0; k <= step; ++k) out.sets[step][k] = a[k];
    out.status[step] = kAnalysisOk;
  });
  mark_failed_orders(status, max_order, out);
}

void autocorrelation_analyses(const int16_t* frame, int16_t* scratch, size_t n, unsigned max_order,
                              OrderAnalyses& out) {
  reset_analyses(out);
  if (max_order < 1 || max_order > kMaxOrder || n == 0 || n > kMaxAnalysisSamples) return;
  apply_window(frame, n, scratch);
  int64_t lags[kMaxOrder + 1];
  windowed_lag_sums(scratch, n, max_order, lags);
  if (lags[0] == 0) return;
  int32_t storage[2 * kMaxOrder + 1];
  int32_t* r = storage + kMaxOrder;
  normalise_wide_lags(lags, max_order, r);
  int32_t a[kMaxOrder + 1] = {Wide::kOne};
  const AnalysisStatus status = run_schur<Wide>(r, max_order, a, [&](unsigned step) {
    for (unsigned k = 0; k <= step; ++k) out.sets[step][k] = wide_coefficient(a[k]);
    out.status[step] = kAnalysisOk;
  });
  mark_failed_orders(status, max_order, out);
}

}  // namespace tarnel
