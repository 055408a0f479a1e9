#pragma once
// Linear-prediction analyses: a floating-point covariance analysis and a
// fixed-point autocorrelation analysis (Schur recursion), and the order search.
// A coefficient set c[0..M] has 12 fractional bits with c[0] = 4096; it
// belongs to the prediction-error filter e[n] = x[n] + sum c[k] x[n-k] / 4096.

#include <array>
#include <cstddef>
#include <cstdint>

#include "codec/format.hpp"
#include "codec/kernel_forms.hpp"

namespace tarnel {

using CoefficientSet = std::array<int16_t, 31>;

enum AnalysisStatus : int16_t {
  kAnalysisOk = 0,
  kZeroSignal = 1,  // zero frame energy, or the error energy fell to zero
  kUnstable = 2,    // a zero pivot, or a reflection coefficient of magnitude >= 1
  kNoMatrix = 3,    // no working matrix (cannot happen here: it is fixed storage)
};

// The 4096-entry raised-cosine window of the 16-bit autocorrelation analysis.
const std::array<int16_t, 4096>& analysis_window();

// All analyses take 1 <= m <= 30 and 1 <= n <= 4097 (a frame of the largest
// frame size plus the extra sample of an incomplete last sample frame); outside those bounds they
// report kZeroSignal (the covariance forms accept any n >= 1). On any status
// but kAnalysisOk the set is all zeros; entries beyond m are always zero.
//
// `samples` points M samples before the frame (history, then N frame samples).
AnalysisStatus covariance_analysis(const uint8_t* samples, size_t n, unsigned m, CoefficientSet& c);
AnalysisStatus covariance_analysis(const int16_t* samples, size_t n, unsigned m, CoefficientSet& c);

// `frame` points at the first frame sample; no history is read. The 16-bit
// form writes the windowed frame to `scratch` (n values).
AnalysisStatus autocorrelation_analysis(const uint8_t* frame, size_t n, unsigned m,
                                        CoefficientSet& c);
AnalysisStatus autocorrelation_analysis(const int16_t* frame, int16_t* scratch, size_t n,
                                        unsigned m, CoefficientSet& c);

// The analyses of one frame for every order from 1 to a largest order at
// once, for the order search. For each order m up to the largest, status[m]
// and sets[m] are exactly what the single-order function gives for order m
// (same status, same coefficients to the last bit); entries above the largest
// order and entry 0 are unused.
//
// They rest on facts of the single-order methods: the covariance terms
// phi(i, j) of the frame do not depend on the order (the order-m matrix is the
// leading block of the largest one), and neither do the rows of the L D L^T
// factorisation with its forward substitution (row i reads only rows before
// it); only the back substitution is per order. The autocorrelation's
// normalised lags do not depend on the order, and step m of the Schur
// recursion computes the same values whatever the order (a failure at step m
// fails every order from m on).
struct OrderAnalyses {
  std::array<CoefficientSet, kMaxOrder + 1> sets;
  std::array<AnalysisStatus, kMaxOrder + 1> status;
};

// `samples` points max_order samples before the frame.
void covariance_analyses(const uint8_t* samples, size_t n, unsigned max_order, OrderAnalyses& out);
void covariance_analyses(const int16_t* samples, size_t n, unsigned max_order, OrderAnalyses& out);

// `frame` points at the first frame sample; the 16-bit form writes the
// windowed frame to `scratch` (n values).
void autocorrelation_analyses(const uint8_t* frame, size_t n, unsigned max_order,
                              OrderAnalyses& out);
void autocorrelation_analyses(const int16_t* frame, int16_t* scratch, size_t n, unsigned max_order,
                              OrderAnalyses& out);

// The lag sums of the 16-bit autocorrelation analysis, exact: lags[l] = sum
// of y[t] y[t + l] over t + l < n, for l = 0 to m. The windowed values must
// lie within +-32767 (the window never yields -32768). The reference is the
// plain double loop the fast kernel is tested against.
void windowed_lag_sums(const int16_t* y, size_t n, unsigned m, int64_t* lags);
void windowed_lag_sums_reference(const int16_t* y, size_t n, unsigned m, int64_t* lags);

// The exact sum of a[t] b[t] over t < n that the 16-bit covariance terms
// and lag sums are made of, in forms (kernel_forms.hpp) that take 8 (Sse2) or
// 32 (Avx512: F and BW) products at a time for n up to 2^18, beside the
// plain loop, its reference.
enum class ProductSumForm : uint8_t { kPortable, kSse2, kAvx512 };
constexpr std::array<KernelForm<ProductSumForm>, 3> kernel_forms(ProductSumForm) {
  return {{{ProductSumForm::kPortable, "Portable", InstructionSet::kNone},
           {ProductSumForm::kSse2, "Sse2", InstructionSet::kSse2},
           {ProductSumForm::kAvx512, "Avx512", InstructionSet::kAvx512}}};
}
int64_t sum_of_products(const int16_t* a, const int16_t* b, size_t n, ProductSumForm form);
int64_t sum_of_products(const int16_t* a, const int16_t* b, size_t n);
int64_t sum_of_products_reference(const int16_t* a, const int16_t* b, size_t n);

// Order search: tries orders 0, 1, 2, ... with `trial(m)`, which returns the
// total length of the unpacked record coded with order m, and returns the
// order of the shortest (ties to the lower order), after telling
// `improved(m)` of each order that was the shortest so far when tried. Stops
// after order 30, at a record of one bit per sample without coefficients
// ((frame_size + 7) / 8 + 8 bytes), or after eight orders in a row that each
// grew the record by exactly 2 bytes.
template <class Trial, class Improved>
unsigned search_order(Trial&& trial, unsigned frame_size, Improved&& improved) {
  uint32_t best_length = 65535;
  unsigned best_order = 0;
  uint32_t previous = 65533;
  unsigned run = 0;
  const uint32_t one_bit_record = (frame_size + 7) / 8 + 8;
  for (unsigned m = 0;; ++m) {
    const uint32_t length = trial(m);
    run = length == previous + 2 ? run + 1 : 0;
    previous = length;
    if (length < best_length) {
      best_length = length;
      best_order = m;
      improved(m);
    }
    if (m + 1 == 31 || length == one_bit_record || run == 8) return best_order;
  }
}

template <class Trial>
unsigned search_order(Trial&& trial, unsigned frame_size) {
  return search_order(trial, frame_size, [](unsigned) {});
}

}  // namespace tarnel
