#pragma once
// The thirty magnitude-class variants for 16-bit residuals (methods 0 to 29).

#include <cstddef>
#include <cstdint>

#include "codec/fixed_codes.hpp"

namespace tarnel {

inline constexpr unsigned kWideVariantCount = 30;

// Measures all variants (giving up one whose total after k residuals exceeds
// 16k + 7 bits; ties to the lower method). payload_bytes is the even payload
// length.
CodeChoice choose_wide_variant(const int16_t* residuals, size_t n);

// Writes the payload in whole 16-bit words and returns its length (even).
size_t encode_wide_variant(const int16_t* residuals, size_t n, uint8_t method, uint8_t* out);

// Decodes `n` residuals from a payload of `size` bytes (bits beyond it read
// as zeros). The method must be 0 to 29.
void decode_wide_variant(uint8_t method, const uint8_t* payload, size_t size, size_t n,
                         int16_t* out);

}  // namespace tarnel
