#pragma once
// Prediction and synthesis filters. Exact integer arithmetic shared by both
// programs: A = sum c[k] * v(x[n-k]) in a wrapping 32-bit accumulator,
// P = (A >> 12) + bit 11 of A, residual = sample + P, sample = residual - P,
// modulo 2^8 (offset-form bytes) or 2^16. Requires m >= 1.

#include <array>
#include <cstddef>
#include <cstdint>

#include "codec/kernel_forms.hpp"

namespace tarnel {

// `coefficients` holds c[1..m] at indices 1..m (index 0 unused).
// `samples` points m samples before the frame.
void predict(const int16_t* coefficients, const uint8_t* samples, size_t n, unsigned m,
             uint8_t* residuals);
void predict(const int16_t* coefficients, const int16_t* samples, size_t n, unsigned m,
             int16_t* residuals);

// On entry the n frame positions after the m history samples hold residuals;
// each is replaced by its sample, in order.
void synthesize(const int16_t* coefficients, uint8_t* samples, size_t n, unsigned m);
void synthesize(const int16_t* coefficients, int16_t* samples, size_t n, unsigned m);

// The forms of the 16-bit prediction (kernel_forms.hpp): vectorised across
// samples, eight (Sse2), sixteen (Avx2) or thirty-two (Avx512, with VNNI,
// BITALG and GFNI) at a time, each leaving what does not fill its blocks to
// the narrower ones and the last n mod 8 residuals to the plain blocks. They
// read nothing outside the m history samples and the frame.
enum class PredictionForm : uint8_t { kPortable, kSse2, kAvx2, kAvx512 };
constexpr std::array<KernelForm<PredictionForm>, 4> kernel_forms(PredictionForm) {
  return {{{PredictionForm::kPortable, "Portable", InstructionSet::kNone},
           {PredictionForm::kSse2, "Sse2", InstructionSet::kSse2},
           {PredictionForm::kAvx2, "Avx2", InstructionSet::kAvx2},
           {PredictionForm::kAvx512, "Avx512", InstructionSet::kAvx512Icl}}};
}
void predict(const int16_t* coefficients, const int16_t* samples, size_t n, unsigned m,
             int16_t* residuals, PredictionForm form);

// The 16-bit prediction in plain blocks of accumulators, any m >= 1: the
// reference the vector forms are tested against.
void predict_reference(const int16_t* coefficients, const int16_t* samples, size_t n, unsigned m,
                       int16_t* residuals);

// The 16-bit synthesis as a plain loop over the rule, any m >= 1: the
// reference the fast per-order kernels are tested against.
void synthesize_reference(const int16_t* coefficients, int16_t* samples, size_t n, unsigned m);

}  // namespace tarnel
