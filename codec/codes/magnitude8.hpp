#pragma once
// The fourteen magnitude-class codes for 8-bit residuals (methods 8 to 21):
// a unary class prefix and the class's low bits of the signed residual.

#include <cstddef>
#include <cstdint>

#include "codec/codes/code_types.hpp"
#include "codec/status.hpp"

namespace tarnel {

inline constexpr uint8_t kFirstMagnitudeMethod = 8;
inline constexpr uint8_t kLastMagnitudeMethod = 21;
inline constexpr unsigned kMagnitudeVariantCount = kLastMagnitudeMethod - kFirstMagnitudeMethod + 1;

constexpr bool is_magnitude_method(uint8_t method) {
  return method >= kFirstMagnitudeMethod && method <= kLastMagnitudeMethod;
}

// The words of a variant (method 8 to 21), indexed by residual byte r + 128,
// lowest bit first: the class prefix, then the raw bits. In a variant with
// the zero flag the word 1 0 0..0, which would again stand for zero, is never
// written; it decodes to zero.
const ByteCodeTable& magnitude_code_table(uint8_t method);

// Chooses the cheapest variant (abandoning one whose total after k residuals
// exceeds 8k + 7 bits; ties to the lower method). payload_bytes is already
// rounded up to even.
CodeChoice choose_magnitude_variant(const uint8_t* residuals, size_t n);

// Writes the payload and returns its length, padded to even.
size_t encode_magnitude_frame(const uint8_t* residuals, size_t n, uint8_t method, uint8_t* out);

// Decodes `n` residual bytes (offset form, r + 128) from a payload of `size`
// bytes. kOk; kCorruptFrame when the codes need bits beyond the payload (they
// are decoded as zeros); kBadChecksum, writing nothing, for a method outside
// 8 to 21.
ErrorCode decode_magnitude_residuals(uint8_t method, const uint8_t* payload, size_t size, size_t n,
                                     uint8_t* out);

}  // namespace tarnel
