#pragma once
// Decode variant and the synthesis filter of one 16-bit frame in a single
// pass. The residual decoder (codes/magnitude16_reader.hpp) and the filter
// (wide_synthesis.hpp) keep their own state and take one step each per
// sample; their two dependency chains are independent, so the processor runs
// them side by side instead of one after the other, and the residuals never
// go through memory. The result is exactly decode_wide_variant followed by
// synthesize.

#include <cstddef>
#include <cstdint>

#include "codec/codes/magnitude16.hpp"

namespace tarnel {

// Decodes the `n` residuals of `payload` (`size` bytes, bits beyond it read
// as zeros) with method 0 to 29 and, for order 1 or more, restores the
// samples with c[1..order] of `coefficients`. `frame` is the frame area, with
// `order` samples of history before it; the samples (or, for order 0, the
// residuals) are written there. kOk, or kCorruptFrame when the codes needed
// bits beyond the payload (the frame is written all the same).
ErrorCode restore_wide_frame(uint8_t method, const uint8_t* payload, size_t size, size_t n,
                             const int16_t* coefficients, unsigned order, int16_t* frame);

// The same in a given form of the residual decoder (for tests).
ErrorCode restore_wide_frame(uint8_t method, const uint8_t* payload, size_t size, size_t n,
                             const int16_t* coefficients, unsigned order, int16_t* frame,
                             WideCodeForm form);

}  // namespace tarnel
