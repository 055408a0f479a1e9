#pragma once
// Linear-prediction analyses: a floating-point covariance analysis and a
// fixed-point autocorrelation analysis (Schur recursion), and the order search.
// A coefficient set c[0..M] has 12 fractional bits with c[0] = 4096; it
// belongs to the prediction-error filter e[n] = x[n] + sum c[k] x[n-k] / 4096.

#include <array>
#include <cstddef>
#include <cstdint>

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

// The lag sums of the 16-bit autocorrelation analysis, exact: lags[l] = sum
// of y[t] y[t + l] over t + l < n, for l = 0 to m. The windowed values must
// lie within +-32767 (the window never yields -32768). The reference is the
// plain double loop the fast kernel is tested against.
void windowed_lag_sums(const int16_t* y, size_t n, unsigned m, int64_t* lags);
void windowed_lag_sums_reference(const int16_t* y, size_t n, unsigned m, int64_t* lags);

// Order search: tries orders 0, 1, 2, ... with `trial(m)`, which returns the
// total length of the unpacked record coded with order m, and returns the
// order of the shortest (ties to the lower order). Stops after order 30, at a
// record of one bit per sample without coefficients ((frame_size + 7) / 8 + 8
// bytes), or after eight orders in a row that each grew the record by exactly
// 2 bytes.
template <class Trial>
unsigned search_order(Trial&& trial, unsigned frame_size) {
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
    }
    if (m + 1 == 31 || length == one_bit_record || run == 8) return best_order;
  }
}

}  // namespace tarnel
