#pragma once
// Kernels of the order search, which predicts and measures one frame at up to
// thirty orders (twice each with extra compression): the prediction filter
// over signed 16-bit values, vectorised across samples, and the counts of
// the residuals' sizes that the 16-bit codes' lengths depend on.

#include <array>
#include <cstddef>
#include <cstdint>

#include "codec/codes/code_types.hpp"
#include "codec/codes/magnitude16.hpp"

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

// How many of the residuals r[0..n-1] have each size (wide_residual_size),
// the only property of a residual the 16-bit variants' lengths depend on.
// n below 2^19. The vectorised forms beside a plain loop, the reference.
using SizeCounts = std::array<uint32_t, kWideSizeCount>;
SizeCounts count_sizes(const int16_t* residuals, size_t n, PredictionForm form);
SizeCounts count_sizes(const int16_t* residuals, size_t n);
SizeCounts count_sizes_reference(const int16_t* residuals, size_t n);

// choose_wide_variant's choice for the residuals whose size counts are given:
// the cheapest variant by the counts, unless it could be given up somewhere
// in the frame (a code longer than 16 bits occurs), where choose_wide_variant
// itself decides over the residuals.
CodeChoice choose_wide_variant_by_sizes(const SizeCounts& counts, const int16_t* residuals,
                                        size_t n);

}  // namespace tarnel
