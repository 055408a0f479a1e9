#pragma once
// The kernel of the order search, which predicts one frame at up to thirty
// orders (twice each with extra compression): the prediction filter over
// signed 16-bit values, vectorised across samples.

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarnel {

// Samples of padding the prediction kernel may read after the last value and
// residuals it may write after the last residual: it works in whole blocks.
inline constexpr size_t kPredictionBlock = 32;

// Residuals of the prediction filter over signed values v (8-bit samples as
// byte - 128): r[t] = v[t] + P[t] modulo 2^16, with P as in predict() of
// filters.hpp, for t = 0 to n - 1 and coefficients c[1..m] (1 <= m <= 30).
// For 16-bit samples these are predict()'s residuals; for 8-bit samples the
// residual byte is the low byte of r[t] + 128.
//
// Reads values[-m - 1] to values[n + kPredictionBlock - 1] (the one before
// the history is multiplied by zero) and writes residuals[0] to
// residuals[n + kPredictionBlock - 1].
//
// The kernels come in a portable form (SSE2 on x86-64) and forms for
// processors with AVX2 and with AVX-512 (F, BW, VNNI, BITALG and GFNI, as
// from Ice Lake on); the best one the processor supports runs unless a form
// is named. All give the same results.
enum class PredictionForm : uint8_t { kPortable, kAvx2, kAvx512 };
bool prediction_form_supported(PredictionForm form);
PredictionForm best_prediction_form();
void predict_values(const int16_t* coefficients, const int16_t* values, size_t n, unsigned m,
                    int16_t* residuals, PredictionForm form);
void predict_values(const int16_t* coefficients, const int16_t* values, size_t n, unsigned m,
                    int16_t* residuals);

}  // namespace tarnel
